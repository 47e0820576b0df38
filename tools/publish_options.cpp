// quillet-publish's command line: its usage text and the checks of which options go
// together.

#include "tools/publish_options.h"

#include <cstdio>

namespace quillet {
namespace {

// Turns quillet-publish's command line into a PublishOptions, or explains why it cannot. One pass
// over the arguments stores each value as plain text in its field; the combinations are checked
// only afterwards, since options may come in any order. MissingOption picks the mode from the
// filled fields (check, resign, archive, or a release named file by file) and names the first gap.
// A refused command line goes through Fail, which prints the fault and this usage text, and ends
// in nullopt with the exit code the program is to return. Dates, numbers and versions are not
// parsed here.
constexpr const char* kUsage =
    "Usage: quillet-publish --archive DIR --out DIR [--help-file FILE] [--version VERSION]\n"
    "                       [--sign-key KEY]... [--expires DATE] [--sequence N]\n"
    "       quillet-publish --version VERSION --new-dir DIR --help-file FILE --out DIR\n"
    "                       --old FILE [--old FILE]... [--sign-key KEY]... [--expires DATE]\n"
    "                       [--sequence N]\n"
    "       quillet-publish --withdraw-to VERSION --archive DIR --out DIR [--help-file FILE]\n"
    "                       [--sign-key KEY]... [--expires DATE] [--sequence N]\n"
    "       quillet-publish --resign --out DIR --sign-key KEY [--sign-key KEY]...\n"
    "                       [--expires DATE] [--sequence N]\n"
    "       quillet-publish --check DIR --public-key FILE [--public-key FILE]...\n"
    "                       [--old FILE]... [--min-days N]\n"
    "\n"
    "Lays out the update server's folder for one release under the --out folder:\n"
    "  KolvNewsUpdates/regupgradecheck.html  the version page announcing VERSION\n"
    "  updates/C<checksum>.ptc               one patch container per earlier file\n"
    "  updates/C<checksum>.qmp               beside it, the match patch that follows moved\n"
    "                                        bytes (old and new file up to 256 MiB)\n"
    "  updates/whole/<name>.qmp              each new file whole, for old files without\n"
    "                                        a patch\n"
    "  updates/tobrinsquillet.chm            a copy of the help file\n"
    "Beside every patch and the help file go \".gz\" and \".zst\" copies that a static\n"
    "web server can send as they are to clients asking for compressed transfer.\n"
    "\n"
    "  --archive DIR      folder holding one folder per release, each with the product\n"
    "                     files as that release shipped them (any folder names: each\n"
    "                     release is known by its quillet.exe's version resource); the\n"
    "                     highest version is published, with patches from every earlier\n"
    "                     file of the same name, and its tobrinsquillet.chm is the help\n"
    "                     file unless --help-file names another\n"
    "  --version VERSION  the release's version, four numbers such as 2.1.0.5; it must be\n"
    "                     the version resource of the new quillet.exe (with --archive it\n"
    "                     is read from there and may be left out)\n"
    "  --new-dir DIR      folder holding the release's product files\n"
    "  --old FILE         a product file as some earlier release shipped it; it is patched\n"
    "                     to the file of the same name in the --new-dir folder (repeat the\n"
    "                     option for every earlier file that users may have)\n"
    "  --help-file FILE   the release's help file\n"
    "  --out DIR          the server's folder (created when missing)\n"
    "  --withdraw-to VERSION\n"
    "                     puts the archive's release VERSION back in place of a newer one\n"
    "                     already published: it is published as above from the releases\n"
    "                     before it, with a sequence above the page in the --out folder, so\n"
    "                     updaters that saw the newer page accept it; copies already at the\n"
    "                     newer version keep it until a higher version is published\n"
    "  --sign-key KEY     signs the release with the ECDSA P-256 private key in the PEM\n"
    "                     file KEY: the version page then lists every published file and\n"
    "                     every new product file with its size and SHA-256, the release's\n"
    "                     sequence and its expiry, and\n"
    "                     its signature lies beside it as \"regupgradecheck.html.sig\"\n"
    "                     (every container and the help file get a \".sig\" too, for\n"
    "                     checking by hand). Repeat it to sign with several keys while\n"
    "                     moving to a new one: \".sig\" is then the first key's, and\n"
    "                     \".sigs\" beside it holds every key's signature\n"
    "  --expires DATE     until when updaters may believe the signed page: YYYY-MM-DD or\n"
    "                     YYYY-MM-DDTHH:MM:SSZ, in UTC (default: a year from now)\n"
    "  --sequence N       the release's sequence number, above the page already in the\n"
    "                     --out folder (default: one more than that page's, and at least\n"
    "                     the current time in seconds since 1970)\n"
    "  --resign           signs the release already in the --out folder anew, with a new\n"
    "                     expiry and sequence, after checking that every file it lists is\n"
    "                     still as listed, and every listed file's signatures anew with the\n"
    "                     --sign-key keys; nothing else is rebuilt\n"
    "  --check DIR        checks the published folder DIR as updaters meet it and changes\n"
    "                     nothing: the page's signatures, its expiry, every listed file's\n"
    "                     size and SHA-256 (and its compressed copies and signatures), and\n"
    "                     every patch that can be applied here making the file the page\n"
    "                     lists: the whole-file patches always, the others when --old names\n"
    "                     the earlier file they start from. Prints one line per finding and\n"
    "                     the days to expiry; exits 1 on any fault\n"
    "  --public-key FILE  with --check: a PEM public key that updaters trust; the page must\n"
    "                     be signed by each one given\n"
    "  --min-days N       with --check: a page that expires in fewer than N days is a fault\n"
    "                     (default 30), so that it is signed anew in time\n"
    "\n"
    "Before anything is written the release is checked: the version must be that of the\n"
    "new quillet.exe and above every earlier one and the page's in --out (the same\n"
    "version may be published again), a site signed before needs --sign-key, and a\n"
    "sequence must grow. Warnings name a product file the updater never upgrades, an\n"
    "earlier file the previous page had a patch for and this release has not, and a\n"
    "shorter expiry. Inputs are only read. Every output is written under a temporary\n"
    "name and renamed into place; the version page is written last, so the server never\n"
    "announces a release whose files are not there yet, and then the files of earlier\n"
    "releases that it no longer lists are removed, each named.\n";

// Puts the fault first and the whole usage text after a blank line, all on standard error, so that
// standard output carries the usage text only when it was asked for.
int Fail(const std::string& fault) {
  // The fault may hold an argument as the user typed it, so it is printed through %s: a percent
  // sign in it comes out as typed and is not taken as part of a format.
  std::fprintf(stderr, "quillet-publish: %s\n\n%s", fault.c_str(), kUsage);
  return 2;
}

// The first option `options` needs and lacks, or nullptr.
const char* MissingOption(const PublishOptions& options) {
  // The order of these tests decides which mode wins, and main picks its action in the same order:
  // check, then resign, then publishing. A check needs a key to hold the page's signatures against
  // and nothing else, so --out is not asked for.
  if (!options.check.empty()) return options.public_keys.empty() ? "--public-key" : nullptr;
  if (options.resign) {
    // The folder comes before the key: --resign alone gives --out, --resign with --out gives
    // --sign-key, and with both there the result is nullptr.
    return options.out.empty() ? "--out" : options.sign_keys.empty() ? "--sign-key" : nullptr;
  }
  // The archive supplies the version, the new files and the help file, so only the output folder
  // is left to ask for.
  if (!options.archive.empty()) return options.out.empty() ? "--out" : nullptr;
  // Reached only without an archive, and the release to put back is taken from one. With --archive
  // given the line above has already answered.
  if (!options.withdraw_to.empty()) return "--archive";
  // Without an archive each part must be named. One name is returned at a time, in this order:
  // with --version and --new-dir given and the other two left out, the result is --help-file, and
  // --out comes up on the next try.
  return options.version.empty()     ? "--version"
         : options.new_dir.empty()   ? "--new-dir"
         : options.help_file.empty() ? "--help-file"
         : options.out.empty()       ? "--out"
                                     : nullptr;
}

}  // namespace

// Fills all fields first and judges them afterwards. The checks take an empty field for an option
// not given: outside the other modes, --version with an empty value is reported as required, just
// like no --version at all.
std::optional<PublishOptions> ParsePublishOptions(const std::vector<std::string>& arguments, int& exit_code) {
  PublishOptions options;
  // Set before the loop so that each return for a fault already carries 2; only the help branch
  // changes it. It is still 2 when options are returned, so a caller may use it only after
  // nullopt.
  exit_code = 2;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    // Help acts as soon as it is met, before the combination checks, so it works beside an
    // incomplete command line. An unknown argument ahead of it is still reported first, and right
    // after an option that takes a value, as in --out --help, it is stored as that value.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      exit_code = 0;
      return std::nullopt;
    }
    // Takes no value, so it must skip the code below, which would consume the next argument.
    if (arg == "--resign") {
      options.resign = true;
      continue;
    }
    std::string* target = nullptr;
    // Each branch only chooses where the next argument goes. A plain string keeps the last value
    // given, while a vector gains an entry each time: --old a --old b gives two files in that
    // order. A pointer into a vector holds only until that vector grows again, so it is used
    // within this same turn of the loop.
    if (arg == "--version") target = &options.version;
    else if (arg == "--new-dir") target = &options.new_dir;
    else if (arg == "--archive") target = &options.archive;
    else if (arg == "--withdraw-to") target = &options.withdraw_to;
    else if (arg == "--help-file") target = &options.help_file;
    else if (arg == "--out") target = &options.out;
    else if (arg == "--old") target = &options.old_files.emplace_back();
    else if (arg == "--sign-key") target = &options.sign_keys.emplace_back();
    else if (arg == "--check") target = &options.check;
    else if (arg == "--public-key") target = &options.public_keys.emplace_back();
    else if (arg == "--min-days") target = &options.min_days;
    else if (arg == "--expires") target = &options.expires;
    else if (arg == "--sequence") target = &options.sequence;
    // Also catches a stray value: in --out a b, a becomes the folder and b is unknown.
    if (target == nullptr) {
      Fail("unknown argument " + arg);
      return std::nullopt;
    }
    // Keeps the read below inside the vector: for the single argument --out, i is 0 and 0 + 1 >=
    // 1. A vector option has gained its empty entry by now, but options is dropped on this return.
    if (i + 1 >= arguments.size()) {
      Fail("missing value after " + arg);
      return std::nullopt;
    }
    *target = arguments[++i];
  }
  // Comes before the search for missing options: --public-key FILE by itself would otherwise be
  // answered with "--version is required", which hides the real mistake.
  if (options.check.empty() && (!options.public_keys.empty() || !options.min_days.empty())) {
    Fail("--public-key and --min-days go with --check");
    return std::nullopt;
  }
  // Gaps are reported before contradictions: --archive with --new-dir but no --out is first told
  // about --out.
  if (const char* missing = MissingOption(options)) {
    Fail(std::string(missing) + " is required");
    return std::nullopt;
  }
  // Either form names the new release, and both together would leave two sources for it. --version
  // and --help-file stay allowed beside an archive.
  if (!options.archive.empty() && (!options.new_dir.empty() || !options.old_files.empty())) {
    Fail("--archive holds the new release and the earlier ones: leave out --new-dir and --old");
    return std::nullopt;
  }
  // An archive together with --new-dir was refused above, so only one of the two can be set here.
  if (options.resign && (!options.archive.empty() || !options.new_dir.empty())) {
    Fail("--resign signs the release already in --out: leave out --archive and --new-dir");
    return std::nullopt;
  }
  // Publish dates a release only when it has a key, so without one these values would be dropped
  // in silence. The test is not tied to a mode: --check with --expires and no key is refused too.
  if (options.sign_keys.empty() && (!options.expires.empty() || !options.sequence.empty())) {
    Fail("--expires and --sequence date a signed release: give --sign-key too");
    return std::nullopt;
  }
  // The values are still text as typed. min_days, for one, becomes a number only in CheckSite,
  // which refuses a negative one or one with characters left over.
  return options;
}

}  // namespace quillet
