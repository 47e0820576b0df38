#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "upgrade/release_manifest.h"

namespace quillet {

// The update server's folder as quillet-publish lays it out.

// The version page, from the server's root.
inline constexpr const char* kPagePath = "KolvNewsUpdates/regupgradecheck.html";
// The help file's name on the server, and in a folder of the maker's archive.
inline constexpr const char* kHelpFileName = "tobrinsquillet.chm";

// The release already in a server's folder, as the next publication finds it.
struct PublishedSite {
  std::string page_path;  // in the folder, whether there or not
  bool has_page = false;
  std::string version;                      // announced by the page; "" without one
  std::optional<ReleaseManifest> manifest;  // its release lines
  bool is_signed = false;                   // a signature beside the page, or release lines
  // The patches and whole files it holds (by path from the server's root): those its page
  // lists when it lists any, else those lying in its "updates" folder.
  std::set<std::string> published_files;
};

// Reads the site in the folder `out` (missing: a site with nothing). Throws QuilletError
// when its page cannot be read.
PublishedSite ReadPublishedSite(const std::string& out);

// The old file's checksum that names the patch at `listed` ("updates/C2CEB3B91.ptc" or
// ".qmp"); nullopt for any other file.
std::optional<std::uint32_t> PatchedChecksum(std::string_view listed);

// The product file name whose new file the whole-file patch at `listed` holds
// ("updates/whole/quillet.exe.qmp" gives "quillet.exe"); nullopt for any other file.
std::optional<std::string> WholeFilePatchedName(std::string_view listed);

// The patches and whole files of the layout lying in the folder `out`, by path from the
// server's root (their compressed copies and signatures apart).
std::set<std::string> PublishedFilesIn(const std::string& out);

}  // namespace quillet
