// quillet-publish: lays out the update server's folder for one release.

#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/quillet_error.h"
#include "platform/release_signature.h"
#include "tools/match_patch_maker.h"
#include "tools/patch_maker.h"
#include "tools/precompressed.h"
#include "tools/publish_options.h"
#include "tools/release_archive.h"
#include "tools/release_checks.h"
#include "tools/release_plan.h"
#include "tools/release_signer.h"
#include "tools/site_check.h"
#include "tools/site_files.h"
#include "tools/site_layout.h"
#include "upgrade/match_patch.h"
#include "upgrade/patch_container.h"
#include "upgrade/release_manifest.h"
#include "upgrade/version_text.h"

namespace {

namespace fs = std::filesystem;
using quillet::PublishOptions;
using quillet::QuilletError;

void PrintWarnings(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) std::fprintf(stderr, "quillet-publish: warning: %s\n", warning.c_str());
}

// The version page's lines for a release of `version`.
std::vector<std::string> VersionPageLines(const std::string& version) {
  // The lines carry no line ends, since PageWithManifest() adds them. That function also looks for
  // the word "regupgradeversion" to place the manifest, so the two must keep the same spelling.
  return {"<html>", "<head><title>Tobrin's Quillet updates</title></head>", "<body>",
          "regupgradeversion=" + version, "</body>", "</html>"};
}

// `lines` with the manifest's lines in place of any earlier ones, right after the version
// line, each line ended by CR LF.
std::string PageWithManifest(const std::vector<std::string>& lines,
                             const std::optional<quillet::ReleaseManifest>& manifest) {
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    // Lets Resign() pass in the lines of a published page without its old manifest staying beside
    // the new one.
    if (!quillet::IsReleaseManifestLine(line)) kept.push_back(line);
  }
  // Without a version line the manifest goes at the end. If several lines match, the last one
  // counts. In a page from VersionPageLines() the version is at index 3, so the manifest goes in
  // at 4, just before "</body>".
  std::size_t insert_at = kept.size();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].find("regupgradeversion") != std::string::npos) insert_at = i + 1;
  }
  // Without a manifest the page is just the kept lines, which is how an unsigned release is
  // published.
  if (manifest) {
    const std::vector<std::string> manifest_lines = quillet::ReleaseManifestLines(*manifest);
    kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(insert_at), manifest_lines.begin(),
                manifest_lines.end());
  }
  std::string page;
  for (const std::string& line : kept) page += line + "\r\n";
  return page;
}

// Writes the signature of the published file at `path` (read from `content`, the same
// bytes under another name when the file is not in place yet) and prints its path.
void Sign(const std::optional<quillet::ReleaseSigner>& signer, const std::string& content,
          const std::string& path) {
  if (!signer) return;
  for (const std::string& signature : signer->WriteSignatures(content, path)) {
    std::printf("%s\n", signature.c_str());
  }
}

// Writes the version page `text` at `page_path` under a temporary name renamed into
// place, with its signature (when `signer`) in place before the page: the server never
// announces a release it cannot vouch for.
void WritePage(const std::string& page_path, const std::vector<std::string>& inputs,
               const std::string& text, const std::optional<quillet::ReleaseSigner>& signer) {
  quillet::WriteByRename(page_path, inputs, [&](const std::string& temp) {
    quillet::WriteText(temp, text);
    Sign(signer, temp, page_path);
  });
  std::printf("%s\n", page_path.c_str());
}

// What one publication has written so far.
struct Publication {
  std::string out;
  std::optional<quillet::ReleaseSigner> signer;
  quillet::ReleaseManifest manifest;
  std::set<std::string> written;  // by path from the server's root
};

// Writes the compressed copies and the signature of the file `listed` (its path from the
// server's root) just written in the --out folder, prints its path and lists it.
void PublishWritten(Publication& publication, const std::string& listed) {
  const std::string path = (fs::path(publication.out) / listed).string();
  quillet::WritePrecompressedCopies(path);
  std::printf("%s\n", path.c_str());
  Sign(publication.signer, path, path);
  if (publication.signer) publication.manifest.files[listed] = quillet::DescribeFile(path);
  publication.written.insert(listed);
}

void WritePatches(const quillet::ReleasePlan& plan, const std::vector<std::string>& inputs,
                  Publication& publication) {
  const std::string updates_folder = (fs::path(publication.out) / "updates").string();
  // Patches are named by the old file's checksum: identical old files, of one release or
  // of several, share one if they become the same new file.
  std::map<std::string, std::uint32_t> published;  // container name -> new file's checksum
  for (const quillet::PatchPair& pair : plan.pairs) {
    const std::string name = quillet::PatchName(pair.old_crc);
    auto [it, added] = published.emplace(name, pair.new_crc);
    if (!added) {
      if (it->second == pair.new_crc) continue;
      throw QuilletError("\"" + pair.old_file + "\" has the same content as another old file but " +
                         "a different new file; one container " + name + " cannot serve both");
    }
    quillet::RefuseInputs(updates_folder + "/" + name, inputs);
    quillet::WritePatchContainer(pair.old_file, pair.new_file, updates_folder);
    PublishWritten(publication, "updates/" + name);

    const std::string match_name = quillet::MatchPatchName(pair.old_crc);
    quillet::RefuseInputs(updates_folder + "/" + match_name, inputs);
    if (quillet::WriteMatchPatch(pair.old_file, pair.new_file, updates_folder)) {
      PublishWritten(publication, "updates/" + match_name);
    } else {
      // An earlier release's match patch for this old file would bring it to that
      // release's new file, and checks out by its own checksums: it must go.
      quillet::RemovePublished(updates_folder + "/" + match_name);
      std::fprintf(stderr, "quillet-publish: \"%s\" or its new file is larger than %llu bytes: "
                   "no match patch beside its container\n", pair.old_file.c_str(),
                   static_cast<unsigned long long>(quillet::kMaxMatchedFileSize));
    }
  }
}

// Every new file whole, once per name, for old files the release has no patch for.
void WriteWholeFiles(const quillet::ReleasePlan& plan, const std::vector<std::string>& inputs,
                     Publication& publication) {
  for (const auto& [name, new_file] : plan.new_files) {
    const std::optional<std::string> whole_name = quillet::WholeFilePatchName(name);
    if (!whole_name) {
      std::fprintf(stderr, "quillet-publish: no whole-file patch for \"%s\": only ASCII letters, "
                   "digits, '.', '_' and '-' can name one\n", name.c_str());
      continue;
    }
    const std::string path = (fs::path(publication.out) / "updates" / *whole_name).string();
    std::error_code error;
    fs::create_directories(fs::path(path).parent_path(), error);
    if (error) quillet::ThrowIoError("Cannot create the folder", fs::path(path).parent_path().string(), error.value());
    quillet::RefuseInputs(path, inputs);
    quillet::WriteWholeFilePatch(new_file, path);
    PublishWritten(publication, "updates/" + *whole_name);
  }
}

// Removes the patches and whole files of earlier releases that the page just written no
// longer lists, each named: an earlier container would bring its old file to an earlier
// release, and nobody could tell from the folder which files are current.
void RemoveEarlierFiles(const Publication& publication) {
  for (const std::string& listed : quillet::PublishedFilesIn(publication.out)) {
    if (publication.written.contains(listed)) continue;
    const std::string path = (fs::path(publication.out) / listed).string();
    quillet::RemovePublished(path);
    std::printf("removed %s: not part of this release\n", path.c_str());
  }
}

// Lists every file of the release under its name as a new file: an updater then takes an
// upgraded product file only when it is exactly this one, whichever patch made it. A name
// the page cannot carry is passed over with a line.
void ListNewFiles(const quillet::ReleasePlan& plan, quillet::ReleaseManifest& manifest) {
  for (const auto& [name, path] : plan.new_files) {
    if (!quillet::IsListableNewFileName(name)) {
      std::fprintf(stderr, "quillet-publish: no new-file line for \"%s\": a name with a blank, "
                   "a control character, a backslash or the version keyword cannot be listed\n",
                   name.c_str());
      continue;
    }
    manifest.new_files[name] = quillet::DescribeFile(path);
  }
  // What an older updater upgrades itself to; CheckRelease warned about one without it.
  if (!plan.new_updater.empty()) {
    const std::optional<std::string> version = quillet::ProductFileVersion(plan.new_updater);
    if (version && quillet::IsUpdaterVersionText(*version)) manifest.updater_version = *version;
  }
}

void Publish(const PublishOptions& options) {
  // Everything is read and checked before anything is written.
  const quillet::ReleasePlan plan = quillet::PlanRelease(options);
  const quillet::PublishedSite site = quillet::ReadPublishedSite(options.out);
  std::vector<std::string> warnings = quillet::CheckRelease(plan, site, !options.sign_keys.empty());
  quillet::CheckReadableFile(plan.help_file, "The help file");
  Publication publication{options.out, std::nullopt, {}, {}};
  if (!options.sign_keys.empty()) {
    publication.signer.emplace(options.sign_keys);
    quillet::DateRelease(options, site.manifest, site.page_path, publication.manifest, warnings);
  }
  PrintWarnings(warnings);

  std::vector<std::string> inputs{plan.help_file};
  for (const quillet::PatchPair& pair : plan.pairs) {
    inputs.push_back(pair.old_file);
    inputs.push_back(pair.new_file);
  }
  for (const auto& [name, path] : plan.new_files) inputs.push_back(path);
  const fs::path out(options.out);
  for (const std::string& folder : {(out / "KolvNewsUpdates").string(), (out / "updates").string()}) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) quillet::ThrowIoError("Cannot create the folder", folder, error.value());
  }
  WritePatches(plan, inputs, publication);
  WriteWholeFiles(plan, inputs, publication);

  const std::string help_listed = std::string("updates/") + quillet::kHelpFileName;
  const std::string help_path = (out / help_listed).string();
  quillet::WriteByRename(help_path, inputs, [&](const std::string& temp) { quillet::CopyFileTo(plan.help_file, temp); });
  PublishWritten(publication, help_listed);

  std::optional<quillet::ReleaseManifest> listed;
  if (publication.signer) {
    ListNewFiles(plan, publication.manifest);
    listed = publication.manifest;
  }
  WritePage(site.page_path, inputs, PageWithManifest(VersionPageLines(plan.version), listed), publication.signer);
  RemoveEarlierFiles(publication);
}

// Signs the release already in the --out folder anew: the same files, checked to be as
// listed, under a new expiry and sequence.
void Resign(const PublishOptions& options) {
  std::optional<quillet::ReleaseSigner> signer;
  signer.emplace(options.sign_keys);
  const std::string page_path = (fs::path(options.out) / quillet::kPagePath).string();
  quillet::CheckReadableFile(page_path, "The version page");
  const std::vector<std::string> lines = quillet::SplitLines(quillet::ReadWholeFile(page_path));
  std::optional<quillet::ReleaseManifest> manifest = quillet::ParseReleaseManifest(lines);
  if (!manifest) {
    throw QuilletError("the version page \"" + page_path +
                       "\" lists no release files: publish the release with --sign-key first");
  }
  for (const auto& [path, listed] : manifest->files) {
    const std::string file = (fs::path(options.out) / path).string();
    if (quillet::DescribeFile(file) != listed) {
      throw QuilletError("\"" + file + "\" is not the file the version page lists; publish the " +
                         "release anew instead");
    }
  }
  const std::optional<quillet::ReleaseManifest> previous = manifest;
  std::vector<std::string> warnings;
  quillet::DateRelease(options, previous, page_path, *manifest, warnings);
  PrintWarnings(warnings);
  // Every signature anew with the keys given, so that none is left by a key being retired.
  for (const auto& [path, listed] : manifest->files) {
    const std::string file = (fs::path(options.out) / path).string();
    Sign(signer, file, file);
  }
  WritePage(page_path, {}, PageWithManifest(lines, manifest), signer);
}

// quillet-publish --check: 0 when the site is sound, 1 on any fault, 2 for wrong options.
int CheckSite(const PublishOptions& options) {
  quillet::SiteCheckOptions check{options.check, options.public_keys, options.old_files};
  const auto [stop, failure] = std::from_chars(
      options.min_days.data(), options.min_days.data() + options.min_days.size(), check.min_days);
  if (!options.min_days.empty() && (failure != std::errc() || check.min_days < 0 ||
                                    stop != options.min_days.data() + options.min_days.size())) {
    std::fprintf(stderr, "quillet-publish: --min-days needs a whole number of days\n");
    return 2;
  }
  return quillet::CheckSite(check, stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int exit_code = 0;
  const std::optional<PublishOptions> options =
      quillet::ParsePublishOptions(std::vector<std::string>(argv + 1, argv + argc), exit_code);
  if (!options) return exit_code;
  try {
    if (!options->check.empty()) return CheckSite(*options);
    if (options->resign) {
      Resign(*options);
    } else {
      Publish(*options);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillet-publish: %s\n", e.what());
    return 1;
  }
  return 0;
}
