#pragma once

// The version page as the manifest of a release. A signature over a file's bytes says
// nothing about which file they are, which release they belong to or how recent they
// are: an older release's signed page or container, or the signed page itself served as
// the help file, would pass such a check. So the signed version page says it all: which
// publication it is (a sequence that grows with every one), until when it may be
// believed, and the size and SHA-256 of every file of the release under its name. A file
// fetched for the release is used only when it is exactly the one listed under its name.
//
// The lines stand among the page's other lines, which updaters that only read the
// version ignore, and never contain the version line's keyword:
//
//   quillet-release-sequence=<whole number>
//   quillet-release-expires=<YYYY-MM-DDTHH:MM:SSZ, in UTC>
//   quillet-release-file=<path from the server's root> <size in bytes> <SHA-256 in hex>
//   quillet-release-new-file=<product file name> <size in bytes> <SHA-256 in hex>
//   quillet-release-updater=<the version of the updater the release carries>
//
// one file line per published file ("updates/C0A1B2C3D.ptc", "updates/tobrinsquillet.chm"),
// and one new-file line per product file of the release ("quillet.exe"): what upgrading it
// must make, whichever patch or whole copy makes it. A patch's own checksum only says that
// it was applied as its maker meant, not that its maker meant this release. Updaters that
// predate the new-file line pass over it, as its key starts with none of the others.
// The updater line, at most one, comes with a release that carries the Windows updater
// ("quillet-updater.exe", listed like any file): its version, four whole numbers, is what
// an older .exe upgrades itself to. Older updaters pass over it in the same way.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/signature_check.h"

namespace quillet {

struct ReleaseFile {
  std::uint64_t size = 0;
  Sha256Digest sha256{};

  bool operator==(const ReleaseFile&) const = default;
};

struct ReleaseManifest {
  std::uint64_t sequence = 0;
  std::chrono::sys_seconds expires{};
  // By path from the server's root.
  std::map<std::string, ReleaseFile> files;
  // The product files the release makes, by file name. Pages published before this line
  // existed list none.
  std::map<std::string, ReleaseFile> new_files;
  // The version of the updater the release carries ("2.1.0.0"); nullopt without one.
  std::optional<std::string> updater_version;

  // The file listed under `path`; nullptr when the release has none of that name.
  const ReleaseFile* Find(std::string_view path) const;
  // The new product file listed under `name`; nullptr when the release lists none.
  const ReleaseFile* FindNewFile(std::string_view name) const;
};

// The manifest in a page's lines. nullopt when the sequence, the expiry or every file
// line is missing, or when any of its lines is malformed, repeated or mentions the
// version line's keyword: a page that half describes a release describes none.
std::optional<ReleaseManifest> ParseReleaseManifest(const std::vector<std::string>& lines);

// True when `line` is one of the manifest's lines (well formed or not).
bool IsReleaseManifestLine(std::string_view line);

// True when a new-file line can carry `name`: a bare file name (no folder part) without
// blanks, control characters or the version line's keyword.
bool IsListableNewFileName(std::string_view name);

// True when `version` is four whole numbers of 0 to 65535 (as a version resource holds
// them) joined by dots, as the updater line carries.
bool IsUpdaterVersionText(std::string_view version);

// The manifest's lines, without line breaks: the sequence, the expiry, the files, the
// new files, then the updater's version.
std::vector<std::string> ReleaseManifestLines(const ReleaseManifest& manifest);

// "2027-06-15T00:00:00Z"; parsing takes exactly that form (a date alone,
// "2027-06-15", meaning its midnight UTC) and nullopt for anything else.
std::string FormatUtcTime(std::chrono::sys_seconds time);
std::optional<std::chrono::sys_seconds> ParseUtcTime(std::string_view text);

// 64 lowercase hexadecimal digits.
std::string Sha256Hex(const Sha256Digest& digest);

}  // namespace quillet
