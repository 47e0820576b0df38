// quillet-demo-prefix: lays out a demonstration installation of Tobrin's Quillet in a
// Wine-style prefix, and the files of the next release for the publisher.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path_mapper_wine.h"
#include "platform/quillet_error.h"
#include "tools/wine_writers.h"

namespace {

namespace fs = std::filesystem;

// Builds a made-up installation and the release files that go with it, all from computed content.
// main reads the folder names and hands them to Run, which refuses an existing prefix and then
// writes the prefix, the release folder and, when asked, the archive. A product file is a PE image
// carrying the version, followed by Payload's bytes, and a Changes record decides how one release
// differs from another.
constexpr const char* kUsage =
    "Usage: quillet-demo-prefix --prefix DIR --release DIR [--archive DIR]\n"
    "\n"
    "Lays out a demonstration installation in the Wine-style prefix DIR (which must not\n"
    "exist yet):\n"
    "  user.reg                                      the product's settings\n"
    "  drive_c/Program Files/Marnhold/Tobrin's Quillet/quillet.exe   version 2.0.0.9\n"
    "  a Start Menu shortcut to it\n"
    "and the files of release 2.1.0.5 in the --release folder:\n"
    "  new/quillet.exe  old/quillet.exe  tobrinsquillet.chm\n"
    "and with --archive, an archive of releases as shipped in that folder, one folder each\n"
    "with its quillet.exe and tobrinsquillet.chm:\n"
    "  2.0.0.7  2.0.0.8  2.0.0.9 (the installed one)  2.1.0.5 (the new one)  2.1.0.6\n";

// The installation folder as Windows programs name it, for the settings and the shortcut. It must
// mean the same folder as kProductFolder, where the file is really written, and it ends in a
// separator because file names are appended directly.
constexpr const char* kProductFolderDos = "C:\\Program Files\\Marnhold\\Tobrin's Quillet\\";
constexpr const char* kProductFolder = "drive_c/Program Files/Marnhold/Tobrin's Quillet/";
constexpr std::size_t kPayloadSize = 4 << 20;

// A folder that cannot be created shows up as a failed open, so the one test of the stream at the
// end covers that as well as a failed write.
void WriteFile(const fs::path& path, std::string_view bytes) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the test, because the last buffered bytes are written here and a full disk may
  // show only now.
  out.close();
  if (!out) throw quillet::QuilletError("Could not write \"" + path.string() + "\"");
}

// Program-like content after the PE image, the same on every run. A release other than
// the installed one changes a few scattered stretches from `first` on with `letter`, as a
// real release would.
struct Changes {
  std::string_view version;
  // Counts from the start of the payload, not of the finished file, where the PE image comes
  // first.
  std::size_t first;
  // Zero means no changes, and then `first` is not used.
  char letter;
};
constexpr Changes kInstalled{"2.0.0.9", 0, 0};
constexpr Changes kNext{"2.1.0.5", 4096, 'A'};
constexpr Changes kArchived[] = {{"2.0.0.7", 9000, 'k'}, {"2.0.0.8", 7000, 'p'}, kInstalled, kNext,
                                 {"2.1.0.6", 5000, 'a'}};

std::string Payload(const Changes& changes) {
  std::string bytes(kPayloadSize, '\0');
  std::uint32_t state = 0x2545F491u;
  for (char& c : bytes) {
    // Unsigned arithmetic wraps at 32 bits, so the sequence does not depend on the platform. The
    // top byte is kept because the low bits of such a generator repeat after short periods.
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  if (changes.letter != 0) {
    for (std::size_t at = changes.first; at + 64 < bytes.size(); at += 300'000) {
      for (std::size_t i = 0; i < 64; ++i) bytes[at + i] = static_cast<char>(changes.letter + i % 26);
    }
    bytes += "release " + std::string(changes.version) + " additions";
  }
  return bytes;
}

std::string Product(const Changes& changes) {
  return quillet::MakePeWithVersion(std::string(changes.version)) + Payload(changes);
}

std::string HelpFile(std::string_view version) {
  return "Tobrin's Quillet help, release " + std::string(version) + " (demonstration file)\n";
}

int Run(const std::string& prefix, const std::string& release, const std::string& archive) {
  // Tested before anything is written, so an existing prefix stays as it was. The release and
  // archive folders are not tested: files of the same names there are replaced.
  if (fs::exists(prefix)) {
    std::fprintf(stderr, "quillet-demo-prefix: \"%s\" exists already\n", prefix.c_str());
    return 1;
  }
  const std::string old_product = Product(kInstalled);
  const std::string new_product = Product(kNext);

  quillet::MakeDriveC(prefix);
  const std::string install_dos = std::string(kProductFolderDos) + "quillet.exe";
  quillet::WriteProductSettingsFile(
      prefix, {{"regpath", install_dos},
               {"path", std::string(kProductFolderDos) + "tobrinsquillet.chm"},
               {"proxy", ""},
               {"port", ""},
               {"proxyUN", ""},
               {"proxyPass", ""}});
  WriteFile(fs::path(prefix) / kProductFolder / "quillet.exe", old_product);

  const fs::path start_menu = fs::path(prefix) / "drive_c/ProgramData/Microsoft/Windows/Start Menu";
  fs::create_directories(start_menu / "Programs");
  quillet::WinePathMapper paths(prefix);
  WriteFile(fs::path(paths.CommonStartMenuFolder()) / "Programs" / "Tobrin's Quillet" / "quillet.lnk",
            quillet::MakeShortcutBytes(install_dos));

  WriteFile(fs::path(release) / "old" / "quillet.exe", old_product);
  WriteFile(fs::path(release) / "new" / "quillet.exe", new_product);
  WriteFile(fs::path(release) / "tobrinsquillet.chm", HelpFile(kNext.version));
  // Without --archive the loop runs over an empty span. The first branch spells out its type so
  // that the fixed-size span of the array converts to it.
  for (const Changes& archived : archive.empty() ? std::span<const Changes>() : std::span(kArchived)) {
    const fs::path folder = fs::path(archive) / std::string(archived.version);
    WriteFile(folder / "quillet.exe", Product(archived));
    WriteFile(folder / "tobrinsquillet.chm", HelpFile(archived.version));
  }
  // The versions are spelled out here and in the usage text, so a change to kInstalled or kNext
  // must be repeated in both.
  std::printf("Demo installation of version 2.0.0.9 in %s\nRelease 2.1.0.5 files in %s\n",
              prefix.c_str(), release.c_str());
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  std::string prefix;
  std::string release;
  std::string archive;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    // An option at the end of the line without its value matches no branch below and leads to the
    // usage text.
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--prefix" && has_value) {
      prefix = args[++i];
    } else if (args[i] == "--release" && has_value) {
      release = args[++i];
    } else if (args[i] == "--archive" && has_value) {
      archive = args[++i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (prefix.empty() || release.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Files already written stay when a later step throws, so once the prefix exists a second run is
  // refused until that folder is gone.
  try {
    return Run(prefix, release, archive);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quillet-demo-prefix: %s\n", error.what());
    return 1;
  }
}
