/*
 * Works out what an update server's folder already holds. ReadPublishedSite takes the list of
 * files from the version page when that has release lines, and otherwise from PublishedFilesIn,
 * which scans the folders and keeps the names that either name parser accepts. The parsers judge
 * the text alone and never look at the disk.
 */
#include "tools/site_layout.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "tools/site_files.h"
#include "upgrade/version_text.h"

namespace quillet {

namespace fs = std::filesystem;

std::optional<std::uint32_t> PatchedChecksum(std::string_view listed) {
  constexpr std::string_view kFolder = "updates/C";
  // 9 + 12 characters: "updates/C2CEB3B91.ptc" is 21 long. Checked first, this keeps the substr
  // calls below in range.
  if (listed.size() != kFolder.size() + 12 || !listed.starts_with(kFolder)) return std::nullopt;
  const std::string_view suffix = listed.substr(listed.size() - 4);
  if (suffix != ".ptc" && suffix != ".qmp") return std::nullopt;
  const std::string_view digits = listed.substr(kFolder.size(), 8);
  for (char c : digits) {
    // Capitals only, as Crc32Hex writes them; from_chars would take small letters too.
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
  }
  std::uint32_t crc = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), crc, 16);
  return crc;
}

std::optional<std::string> WholeFilePatchedName(std::string_view listed) {
  constexpr std::string_view kFolder = "updates/whole/";
  constexpr std::string_view kSuffix = ".qmp";
  // With "<=" an empty name is refused: "updates/whole/.qmp" has 14 + 4 characters and gives
  // nullopt.
  if (listed.size() <= kFolder.size() + kSuffix.size() || !listed.starts_with(kFolder) ||
      !listed.ends_with(kSuffix)) {
    return std::nullopt;
  }
  return std::string(listed.substr(kFolder.size(), listed.size() - kFolder.size() - kSuffix.size()));
}

std::set<std::string> PublishedFilesIn(const std::string& out) {
  std::set<std::string> files;
  for (const char* folder : {"updates", "updates/whole"}) {
    std::error_code error;
    // A missing folder sets `error` and adds nothing; a failed step midway ends this folder's scan
    // and keeps the names found so far.
    for (fs::directory_iterator it(fs::path(out) / folder, error), end; !error && it != end; it.increment(error)) {
      if (!it->is_regular_file(error)) continue;
      const std::string listed = std::string(folder) + "/" + it->path().filename().string();
      if (WholeFilePatchedName(listed) || PatchedChecksum(listed)) files.insert(listed);
    }
  }
  return files;
}

PublishedSite ReadPublishedSite(const std::string& out) {
  PublishedSite site;
  site.page_path = (fs::path(out) / kPagePath).string();
  std::error_code error;
  site.has_page = fs::exists(site.page_path, error);
  if (site.has_page) {
    const std::vector<std::string> lines = SplitLines(ReadWholeFile(site.page_path));
    site.version = ScanLatestVersion(lines);
    site.manifest = ParseReleaseManifest(lines);
    // The separate signature is looked for only when the page has no release lines.
    site.is_signed = site.manifest.has_value() || fs::exists(site.page_path + ".sig", error);
  }
  if (site.manifest) {
    for (const auto& [listed, file] : site.manifest->files) {
      if (listed != std::string("updates/") + kHelpFileName) site.published_files.insert(listed);
    }
  } else {
    site.published_files = PublishedFilesIn(out);
  }
  return site;
}

}  // namespace quillet
