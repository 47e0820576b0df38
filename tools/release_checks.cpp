#include "tools/release_checks.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <set>

#include "platform/quillet_error.h"
#include "tools/release_archive.h"
#include "upgrade/crc32.h"
#include "upgrade/patch_container.h"
#include "upgrade/release_manifest.h"
#include "upgrade/self_update.h"
#include "upgrade/upgrade_commands.h"
#include "upgrade/version_text.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

constexpr auto kDefaultValidity = std::chrono::days(365);

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

bool SameNameAs(const std::string& name, std::string_view target) {
  // Windows compares file names without regard to case.
  return std::equal(name.begin(), name.end(), target.begin(), target.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

bool IsUpgradedName(const std::string& name) {
  // The updater's own program is upgraded by the Windows updater itself.
  return SameNameAs(name, kUpdaterFileName) ||
         std::any_of(kTargetFileNames.begin(), kTargetFileNames.end(),
                     [&](std::string_view target) { return SameNameAs(name, target); });
}

std::string UpgradedNames() {
  std::string names;
  for (std::size_t i = 0; i < kTargetFileNames.size(); ++i) {
    names += i == 0 ? "" : i + 1 == kTargetFileNames.size() ? " and " : ", ";
    names += kTargetFileNames[i];
  }
  return names;
}

void CheckNewExecutable(const ReleasePlan& plan, std::vector<std::string>& warnings) {
  if (plan.new_executable.empty()) {
    warnings.push_back("the release has no quillet.exe: the updater reads the installed version from it, so "
                       "upgraded copies go on asking for " + plan.version + " on every run");
    return;
  }
  const std::optional<std::string> version = ProductFileVersion(plan.new_executable);
  if (!version || version->empty()) {
    warnings.push_back(Quoted(plan.new_executable) + " has no version resource: upgraded copies read as " +
                       "version 0.0.0.0 and ask for " + plan.version + " on every run");
  } else if (*version != plan.version) {
    throw QuilletError(Quoted(plan.new_executable) + " carries version " + *version + ", not " + plan.version +
                       ": publish it as " + *version + ", or build the release with version " + plan.version);
  }
}

// An updater replaces itself only with one a signed page names by its version.
void CheckNewUpdater(const ReleasePlan& plan, bool signing, std::vector<std::string>& warnings) {
  if (plan.new_updater.empty()) return;
  if (!signing) {
    warnings.push_back(Quoted(plan.new_updater) + ": the release is not signed, so no updater replaces " +
                       "itself with it; give --sign-key");
    return;
  }
  const std::optional<std::string> version = ProductFileVersion(plan.new_updater);
  if (!version || !IsUpdaterVersionText(*version)) {
    warnings.push_back(Quoted(plan.new_updater) + " has no version resource of four numbers: the page " +
                       "names no updater version, so no updater replaces itself with it");
  }
}

// The updater compares the installed quillet.exe's version with the page's: an earlier
// quillet.exe at or above the release's would never be upgraded.
void CheckEarlierVersions(const ReleasePlan& plan) {
  const std::int64_t key = VersionKey(plan.version);
  for (const PatchPair& pair : plan.pairs) {
    if (!SameNameAs(fs::path(pair.old_file).filename().string(), "quillet.exe")) continue;
    const std::optional<std::string> version =
        pair.old_version.empty() ? ProductFileVersion(pair.old_file) : pair.old_version;
    if (!version || version->empty()) continue;
    std::int64_t old_key = 0;
    try {
      old_key = VersionKey(*version);
    } catch (const QuilletError&) {
      continue;
    }
    if (old_key >= key) {
      throw QuilletError(Quoted(pair.old_file) + " is version " + *version + ", not below the release's " +
                         plan.version + ": publish a higher version, or leave that file out");
    }
  }
}

void CheckAgainstSite(const ReleasePlan& plan, const PublishedSite& site, bool signing) {
  if (site.is_signed && !signing) {
    throw QuilletError("the version page " + Quoted(site.page_path) + " was signed before: give --sign-key, or " +
                       "every updater that trusts the key refuses this release");
  }
  if (!site.has_page || plan.withdrawal) return;
  std::int64_t published = 0;
  try {
    published = VersionKey(site.version);
  } catch (const QuilletError&) {
    return;  // a page the updater could not compare either
  }
  if (published > VersionKey(plan.version)) {
    throw QuilletError("the version page " + Quoted(site.page_path) + " announces " + site.version + ", above " +
                       plan.version + ": publish a higher version, or put an earlier release back with " +
                       "--withdraw-to");
  }
}

// Files whose users the previous page served with a patch and this release would not.
void WarnAboutDroppedPatches(const ReleasePlan& plan, const PublishedSite& site, std::vector<std::string>& warnings) {
  // Users of the new files themselves need no patch.
  std::set<std::uint32_t> covered = plan.new_file_crcs;
  for (const PatchPair& pair : plan.pairs) covered.insert(pair.old_crc);
  std::set<std::uint32_t> warned;
  for (const std::string& listed : site.published_files) {
    const std::optional<std::uint32_t> crc = PatchedChecksum(listed);
    if (!crc || covered.contains(*crc) || !warned.insert(*crc).second) continue;
    const auto known = plan.known_files.find(*crc);
    const std::string which = "C" + Crc32Hex(*crc) + (known == plan.known_files.end() ? "" : " (" + known->second + ")");
    warnings.push_back("the version page " + Quoted(site.page_path) + " had a patch for " + which +
                       " and this release has none: its users get the new file whole, or nothing from an " +
                       "updater without a key; add that release to the archive or give the file with --old");
  }
}

}  // namespace

void CheckVersionText(const std::string& version) {
  std::size_t dots = 0;
  for (char c : version) {
    if (c == '.') ++dots;
    if (static_cast<unsigned char>(c) < 0x20) {
      throw QuilletError("the version \"" + version + "\" holds a control character");
    }
  }
  if (dots != 3) throw QuilletError("the version \"" + version + "\" must have four fields, such as 2.1.0.5");
  VersionKey(version);  // throws naming the field that is not a number
}

std::vector<std::string> CheckRelease(const ReleasePlan& plan, const PublishedSite& site, bool signing) {
  CheckVersionText(plan.version);
  std::vector<std::string> warnings;
  CheckNewExecutable(plan, warnings);
  CheckNewUpdater(plan, signing, warnings);
  CheckEarlierVersions(plan);
  CheckAgainstSite(plan, site, signing);
  for (const auto& [name, path] : plan.new_files) {
    if (!IsUpgradedName(name)) {
      warnings.push_back(Quoted(path) + ": the updater upgrades only " + UpgradedNames() +
                         ", so it never uses this file's patches");
    }
  }
  for (const std::string& old_file : plan.unmatched_old_files) {
    warnings.push_back(Quoted(old_file) + ": release " + plan.version + " has no file of that name, so nothing " +
                       "patches it");
  }
  WarnAboutDroppedPatches(plan, site, warnings);
  return warnings;
}

void DateRelease(const PublishOptions& options, const std::optional<ReleaseManifest>& previous,
                 const std::string& page_path, ReleaseManifest& manifest, std::vector<std::string>& warnings) {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (options.expires.empty()) {
    manifest.expires = now + kDefaultValidity;
  } else {
    const std::optional<std::chrono::sys_seconds> expires = ParseUtcTime(options.expires);
    if (!expires) {
      throw QuilletError("the expiry \"" + options.expires +
                         "\" is not a date such as 2027-06-15 or 2027-06-15T12:00:00Z");
    }
    if (*expires <= now) throw QuilletError("the expiry \"" + options.expires + "\" has passed");
    manifest.expires = *expires;
  }
  if (previous && manifest.expires < previous->expires) {
    warnings.push_back("the expiry " + FormatUtcTime(manifest.expires) + " is earlier than " +
                       FormatUtcTime(previous->expires) + " of the version page " + Quoted(page_path) +
                       ": updaters stop believing the release sooner than before");
  }
  if (options.sequence.empty()) {
    const std::uint64_t after_previous = previous ? previous->sequence + 1 : 1;
    manifest.sequence =
        std::max<std::uint64_t>(after_previous, static_cast<std::uint64_t>(now.time_since_epoch().count()));
    return;
  }
  std::uint64_t sequence = 0;
  const char* end = options.sequence.data() + options.sequence.size();
  const auto [stop, failure] = std::from_chars(options.sequence.data(), end, sequence);
  if (failure != std::errc() || stop != end) {
    throw QuilletError("the sequence \"" + options.sequence + "\" is not a whole number");
  }
  if (previous && sequence <= previous->sequence) {
    throw QuilletError("the sequence " + options.sequence + " is not above " + std::to_string(previous->sequence) +
                       " of the version page " + Quoted(page_path) +
                       ": updaters that saw that page would refuse this one; leave out --sequence or give a "
                       "higher one");
  }
  manifest.sequence = sequence;
}

}  // namespace quillet
