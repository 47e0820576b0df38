// Which files a publication patches to which, from the maker's archive of releases or
// from the files named one by one.

#include "tools/release_plan.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/quillet_error.h"
#include "tools/release_archive.h"
#include "tools/release_checks.h"
#include "tools/site_files.h"
#include "upgrade/crc32.h"
#include "upgrade/self_update.h"
#include "upgrade/version_text.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

ReleasePlan PlanFromArchive(const PublishOptions& options) {
  const std::vector<ArchivedRelease> releases = ReadReleaseArchive(options.archive);
  ReleasePlan plan;
  plan.withdrawal = !options.withdraw_to.empty();
  auto chosen = std::prev(releases.end());
  if (plan.withdrawal) {
    CheckVersionText(options.withdraw_to);
    const std::int64_t key = VersionKey(options.withdraw_to);
    chosen = std::find_if(releases.begin(), releases.end(),
                          [&](const ArchivedRelease& r) { return VersionKey(r.version) == key; });
    if (chosen == releases.end()) {
      throw QuilletError("the archive \"" + options.archive + "\" holds no release " + options.withdraw_to +
                         " to put back: its folders hold " + releases.front().version + " to " +
                         releases.back().version);
    }
  }
  plan.version = options.version.empty() ? chosen->version : options.version;
  plan.new_files = chosen->product_files;
  if (!options.help_file.empty()) {
    plan.help_file = options.help_file;
  } else if (chosen->help_file) {
    plan.help_file = *chosen->help_file;
  } else {
    throw QuilletError("the release folder \"" + chosen->folder + "\" has no " + kHelpFileName +
                       ": put the release's help file there or name it with --help-file");
  }
  const auto executable = plan.new_files.find("quillet.exe");
  if (executable != plan.new_files.end()) plan.new_executable = executable->second;
  const auto updater = plan.new_files.find(kUpdaterFileName);
  if (updater != plan.new_files.end()) plan.new_updater = updater->second;
  std::map<std::string, std::uint32_t> new_crcs;  // by name
  for (const auto& [name, path] : plan.new_files) {
    new_crcs[name] = ReadOnlyCrc(path);
    plan.new_file_crcs.insert(new_crcs[name]);
  }
  for (auto release = releases.begin(); release != releases.end(); ++release) {
    for (const auto& [name, path] : release->product_files) {
      const std::uint32_t crc = release == chosen ? new_crcs[name] : ReadOnlyCrc(path);
      plan.known_files.emplace(crc, release->version + "'s " + name);
      if (release >= chosen) continue;
      const auto new_file = plan.new_files.find(name);
      if (new_file == plan.new_files.end()) {
        plan.unmatched_old_files.push_back(path);
        continue;
      }
      plan.pairs.push_back({path, new_file->second, crc, new_crcs[name], release->version});
    }
  }
  return plan;
}

ReleasePlan PlanFromFiles(const PublishOptions& options) {
  ReleasePlan plan;
  plan.version = options.version;
  std::error_code error;
  if (!fs::is_directory(options.new_dir, error)) {
    throw QuilletError("the folder of new files \"" + options.new_dir + "\" does not exist");
  }
  CheckReadableFile(options.help_file, "The help file");
  plan.help_file = options.help_file;
  for (const std::string& old_file : options.old_files) {
    CheckReadableFile(old_file, "The old file");
    const std::string name = fs::path(old_file).filename().string();
    const std::string new_file = (fs::path(options.new_dir) / name).string();
    CheckReadableFile(new_file, "The new file");
    plan.new_files.emplace(name, new_file);
    const std::uint32_t old_crc = ReadOnlyCrc(old_file);
    const std::uint32_t new_crc = ReadOnlyCrc(new_file);
    plan.known_files.emplace(old_crc, "\"" + old_file + "\"");
    plan.new_file_crcs.insert(new_crc);
    plan.pairs.push_back({old_file, new_file, old_crc, new_crc, ""});
  }
  // The new quillet.exe is what the updater reads the installed version from, also when
  // no earlier quillet.exe is patched.
  const std::string executable = (fs::path(options.new_dir) / "quillet.exe").string();
  if (fs::is_regular_file(executable, error)) plan.new_executable = executable;
  // The updater the release carries, listed like any new file: whole for every earlier
  // updater, patched from one given with --old.
  const std::string updater = (fs::path(options.new_dir) / kUpdaterFileName).string();
  if (fs::is_regular_file(updater, error)) {
    plan.new_files.emplace(kUpdaterFileName, updater);
    plan.new_updater = updater;
  }
  return plan;
}

}  // namespace

std::uint32_t ReadOnlyCrc(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) ThrowIoError("Cannot open", path, errno);
  std::vector<unsigned char> buffer(1024 * 1024);
  std::uint32_t crc = 0;
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) crc = Crc32Update(crc, buffer.data(), got);
  const int error = errno;
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) ThrowIoError("Cannot read", path, error);
  return crc;
}

ReleasePlan PlanRelease(const PublishOptions& options) {
  return options.archive.empty() ? PlanFromFiles(options) : PlanFromArchive(options);
}

}  // namespace quillet
