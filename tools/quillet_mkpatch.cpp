// quillet-mkpatch OLD NEW OUTDIR: writes OUTDIR/C<CRC of OLD>.ptc, the patch container
// that turns OLD into NEW, and prints its path.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "tools/patch_maker.h"

namespace {

constexpr const char* kUsage =
    "Usage: quillet-mkpatch OLD NEW OUTDIR\n"
    "\n"
    "Writes OUTDIR/C<checksum of OLD>.ptc, the patch container that turns the file OLD\n"
    "into the file NEW, and prints its path. OUTDIR must exist. The inputs are only read.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 4) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string out_folder = argv[3];
  std::error_code error;
  if (!std::filesystem::is_directory(out_folder, error)) {
    std::fprintf(stderr, "quillet-mkpatch: the output folder \"%s\" does not exist\n",
                 out_folder.c_str());
    return 1;
  }
  try {
    std::string container = quillet::WritePatchContainer(argv[1], argv[2], out_folder);
    std::printf("%s\n", container.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillet-mkpatch: %s\n", e.what());
    return 1;
  }
  return 0;
}
