// The maker's archive of past releases, read by the version resources of its files.

#include "tools/release_archive.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/quillet_error.h"
#include "platform/version_resource.h"
#include "upgrade/version_text.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

bool HasFourFields(const std::string& version) {
  if (std::count(version.begin(), version.end(), '.') != 3) return false;
  try {
    VersionKey(version);
  } catch (const QuilletError&) {
    return false;
  }
  return true;
}

ArchivedRelease ReadRelease(const fs::path& folder) {
  ArchivedRelease release;
  release.folder = folder.string();
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const std::string name = it->path().filename().string();
    if (name == kHelpFileName) {
      release.help_file = it->path().string();
    } else {
      release.product_files.emplace(name, it->path().string());
    }
  }
  if (error) ThrowIoError("Cannot read the folder", release.folder, error.value());
  const auto executable = release.product_files.find("quillet.exe");
  const std::optional<std::string> version =
      executable == release.product_files.end() ? std::nullopt : ProductFileVersion(executable->second);
  if (!version || !HasFourFields(*version)) {
    throw QuilletError("the archive's folder \"" + release.folder +
                       "\" has no quillet.exe with a version resource such as 2.1.0.5: each folder holds "
                       "one release's files as it shipped them");
  }
  release.version = *version;
  return release;
}

}  // namespace

std::optional<std::string> ProductFileVersion(const std::string& path) {
  return MakeNativeVersionResources()->FileVersionString(path);
}

std::vector<ArchivedRelease> ReadReleaseArchive(const std::string& archive) {
  std::error_code error;
  if (!fs::is_directory(archive, error)) {
    throw QuilletError("the archive of releases \"" + archive + "\" is not a folder");
  }
  std::vector<ArchivedRelease> releases;
  for (fs::directory_iterator it(archive, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with(".") || !it->is_directory(error)) continue;
    releases.push_back(ReadRelease(it->path()));
  }
  if (error) ThrowIoError("Cannot read the folder", archive, error.value());
  if (releases.empty()) throw QuilletError("the archive of releases \"" + archive + "\" holds no release folder");
  std::sort(releases.begin(), releases.end(), [](const ArchivedRelease& a, const ArchivedRelease& b) {
    return VersionKey(a.version) < VersionKey(b.version);
  });
  for (std::size_t i = 1; i < releases.size(); ++i) {
    if (VersionKey(releases[i - 1].version) == VersionKey(releases[i].version)) {
      throw QuilletError("the archive's folders \"" + releases[i - 1].folder + "\" and \"" + releases[i].folder +
                         "\" both hold version " + releases[i].version + ": keep one folder per release");
    }
  }
  return releases;
}

}  // namespace quillet
