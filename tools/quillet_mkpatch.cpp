// quillet-mkpatch [--match] [--sign-key KEY] OLD NEW OUTDIR: writes OUTDIR/C<CRC of
// OLD>.ptc, the patch container that turns OLD into NEW (or, with --match, the match
// patch C<CRC of OLD>.qmp), and its signature, and prints its path.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tools/match_patch_maker.h"
#include "tools/patch_maker.h"
#include "tools/release_signer.h"

namespace {

// Makes one patch from one old and one new file, and signs it when a key is given. main takes the
// options off the front of the argument list until three paths are left, loads the key, writes the
// patch and then signs the finished file. The paths of what was written go to standard output,
// faults to standard error. The exit code is 2 for a wrong command line and 1 when the work fails.
constexpr const char* kUsage =
    "Usage: quillet-mkpatch OLD NEW OUTDIR\n"
    "       quillet-mkpatch --sign-key KEY OLD NEW OUTDIR\n"
    "       quillet-mkpatch --match [--sign-key KEY] OLD NEW OUTDIR\n"
    "\n"
    "Writes OUTDIR/C<checksum of OLD>.ptc, the patch container that turns the file OLD\n"
    "into the file NEW, and prints its path. OUTDIR must exist. The inputs are only read.\n"
    "\n"
    "  --sign-key KEY  also writes the container's signature beside it (\".sig\") with the\n"
    "                  ECDSA P-256 private key in the PEM file KEY, and prints its path\n"
    "  --match         writes OUTDIR/C<checksum of OLD>.qmp instead, the match patch that\n"
    "                  follows moved bytes (files up to 256 MiB)\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string sign_key;
  // Options count only at the front and in this order: a --match after --sign-key KEY stays among
  // the paths, makes four of them and leads to the usage text.
  const bool match = !args.empty() && args[0] == "--match";
  if (match) args.erase(args.begin());
  if (args.size() >= 2 && args[0] == "--sign-key") {
    sign_key = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 3 || (args[0] == "--sign-key" && sign_key.empty())) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string out_folder = args[2];
  std::error_code error;
  // With the error code passed, a path that cannot be examined gives false instead of an
  // exception, which nothing would catch before the try block.
  if (!std::filesystem::is_directory(out_folder, error)) {
    std::fprintf(stderr, "quillet-mkpatch: the output folder \"%s\" does not exist\n",
                 out_folder.c_str());
    return 1;
  }
  try {
    // The key is read first: a bad key leaves no unsigned container behind.
    std::optional<quillet::ReleaseSigner> signer;
    if (!sign_key.empty()) signer.emplace(std::vector<std::string>{sign_key});
    std::string container;
    if (match) {
      // An empty result stands for the size limit, so no path is printed.
      std::optional<std::string> written = quillet::WriteMatchPatch(args[0], args[1], out_folder);
      if (!written) {
        std::fprintf(stderr, "quillet-mkpatch: a file is larger than the match patch takes (%llu bytes)\n",
                     static_cast<unsigned long long>(quillet::kMaxMatchedFileSize));
        return 1;
      }
      container = *written;
    } else {
      container = quillet::WritePatchContainer(args[0], args[1], out_folder);
    }
    std::printf("%s\n", container.c_str());
    // The container already has its final name, so it is both the content to sign and the name its
    // signatures go by. Its path has been printed by now: if signing throws, the exit code is 1
    // but the container stays.
    if (signer) {
      for (const std::string& signature : signer->WriteSignatures(container, container)) {
        std::printf("%s\n", signature.c_str());
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillet-mkpatch: %s\n", e.what());
    return 1;
  }
  return 0;
}
