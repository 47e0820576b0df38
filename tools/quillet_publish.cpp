// quillet-publish: lays out the update server's folder for one release.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/quillet_error.h"
#include "platform/release_signature.h"
#include "tools/match_patch_maker.h"
#include "tools/output_file.h"
#include "tools/patch_maker.h"
#include "tools/precompressed.h"
#include "tools/release_signer.h"
#include "tools/site_check.h"
#include "upgrade/crc32.h"
#include "upgrade/match_patch.h"
#include "upgrade/patch_container.h"
#include "upgrade/release_manifest.h"
#include "upgrade/version_text.h"

namespace {

namespace fs = std::filesystem;
using quillet::QuilletError;

constexpr const char* kUsage =
    "Usage: quillet-publish --version VERSION --new-dir DIR --help-file FILE --out DIR\n"
    "                       --old FILE [--old FILE]... [--sign-key KEY]... [--expires DATE]\n"
    "                       [--sequence N]\n"
    "       quillet-publish --resign --out DIR --sign-key KEY [--sign-key KEY]...\n"
    "                       [--expires DATE] [--sequence N]\n"
    "       quillet-publish --check DIR --public-key FILE [--public-key FILE]...\n"
    "                       [--old FILE]... [--min-days N]\n"
    "\n"
    "Lays out the update server's folder for one release under the --out folder:\n"
    "  KolvNewsUpdates/regupgradecheck.html  the version page announcing VERSION\n"
    "  updates/C<checksum>.ptc               one patch container per --old file\n"
    "  updates/C<checksum>.qmp               beside it, the match patch that follows moved\n"
    "                                        bytes (old and new file up to 256 MiB)\n"
    "  updates/whole/<name>.qmp              each new file whole, for old files without\n"
    "                                        a patch\n"
    "  updates/tobrinsquillet.chm            a copy of the help file\n"
    "Beside every patch and the help file go \".gz\" and \".zst\" copies that a static\n"
    "web server can send as they are to clients asking for compressed transfer.\n"
    "\n"
    "  --version VERSION  the release's version, four numbers such as 2.1.0.5\n"
    "  --new-dir DIR      folder holding the release's product files\n"
    "  --old FILE         a product file as some earlier release shipped it; it is patched\n"
    "                     to the file of the same name in the --new-dir folder (repeat the\n"
    "                     option for every earlier file that users may have)\n"
    "  --help-file FILE   the release's help file\n"
    "  --out DIR          the server's folder (created when missing)\n"
    "  --sign-key KEY     signs the release with the ECDSA P-256 private key in the PEM\n"
    "                     file KEY: the version page then lists every published file with\n"
    "                     its size and SHA-256, the release's sequence and its expiry, and\n"
    "                     its signature lies beside it as \"regupgradecheck.html.sig\"\n"
    "                     (every container and the help file get a \".sig\" too, for\n"
    "                     checking by hand). Repeat it to sign with several keys while\n"
    "                     moving to a new one: \".sig\" is then the first key's, and\n"
    "                     \".sigs\" beside it holds every key's signature\n"
    "  --expires DATE     until when updaters may believe the signed page: YYYY-MM-DD or\n"
    "                     YYYY-MM-DDTHH:MM:SSZ, in UTC (default: a year from now)\n"
    "  --sequence N       the release's sequence number (default: one more than the page\n"
    "                     already in the --out folder, and at least the current time in\n"
    "                     seconds since 1970, so it grows with every publication)\n"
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
    "Inputs are only read. Every output is written under a temporary name and renamed\n"
    "into place; the version page is written last, so the server never announces a\n"
    "release whose files are not there yet.\n";

struct Options {
  std::string version;
  std::string new_dir;
  std::string help_file;
  std::string out;
  std::vector<std::string> old_files;
  std::vector<std::string> sign_keys;
  std::string expires;
  std::string sequence;
  bool resign = false;
  std::string check;
  std::vector<std::string> public_keys;
  std::string min_days;
};

constexpr const char* kPagePath = "KolvNewsUpdates/regupgradecheck.html";
constexpr auto kDefaultValidity = std::chrono::days(365);

// Four fields, each a number the updater's version comparison accepts.
void CheckVersion(const std::string& version) {
  std::size_t dots = 0;
  for (char c : version) {
    if (c == '.') ++dots;
    if (static_cast<unsigned char>(c) < 0x20) {
      throw QuilletError("the version \"" + version + "\" holds a control character");
    }
  }
  if (dots != 3) {
    throw QuilletError("the version \"" + version + "\" must have four fields, such as 2.1.0.5");
  }
  quillet::VersionKey(version);  // throws naming the field that is not a number
}

using quillet::SameFile;

void CheckReadableFile(const std::string& path, std::string_view what) {
  std::error_code error;
  if (!fs::exists(path, error)) throw QuilletError(std::string(what) + " \"" + path + "\" does not exist");
  if (!fs::is_regular_file(path, error)) {
    throw QuilletError(std::string(what) + " \"" + path + "\" is not a file");
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) quillet::ThrowIoError("Cannot open", path, errno);
  std::fclose(file);
}

// The release's files may well be read-only, so unlike the updater this reads them
// without asking for write access.
std::uint32_t ReadOnlyCrc(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) quillet::ThrowIoError("Cannot open", path, errno);
  std::vector<unsigned char> buffer(1024 * 1024);
  std::uint32_t crc = 0;
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
    crc = quillet::Crc32Update(crc, buffer.data(), got);
  }
  int error = errno;
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) quillet::ThrowIoError("Cannot read", path, error);
  return crc;
}

// Writes `path` from `write_to` (given a temporary path beside it), then renames it into
// place; no partial file is left when anything fails.
template <typename Writer>
void WriteByRename(const std::string& path, const std::vector<std::string>& inputs,
                   Writer write_to) {
  for (const std::string& input : inputs) {
    if (SameFile(path, input)) throw QuilletError("Refusing to overwrite the input \"" + path + "\"");
  }
  std::string temp = path + ".tmp-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) quillet::ThrowIoError("Cannot create", path, errno);
  // A web server must be able to read what we publish: the usual permissions, not the
  // owner-only ones of a temporary file.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  try {
    write_to(temp);
    if (std::rename(temp.c_str(), path.c_str()) != 0) quillet::ThrowIoError("Cannot create", path, errno);
  } catch (...) {
    std::remove(temp.c_str());
    throw;
  }
}

void CopyFileTo(const std::string& source, const std::string& destination) {
  std::error_code error;
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing, error);
  if (error) quillet::ThrowIoError("Cannot copy to", destination, error.value());
}

void WriteText(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) quillet::ThrowIoError("Cannot create", path, errno);
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  int error = errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) quillet::ThrowIoError("Cannot write", path, error);
}

// The version page's lines for a release of `version`.
std::vector<std::string> VersionPageLines(const std::string& version) {
  return {"<html>", "<head><title>Tobrin's Quillet updates</title></head>", "<body>",
          "regupgradeversion=" + version, "</body>", "</html>"};
}

// `lines` with the manifest's lines in place of any earlier ones, right after the version
// line, each line ended by CR LF.
std::string PageWithManifest(const std::vector<std::string>& lines,
                             const std::optional<quillet::ReleaseManifest>& manifest) {
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    if (!quillet::IsReleaseManifestLine(line)) kept.push_back(line);
  }
  std::size_t insert_at = kept.size();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].find("regupgradeversion") != std::string::npos) insert_at = i + 1;
  }
  if (manifest) {
    const std::vector<std::string> manifest_lines = quillet::ReleaseManifestLines(*manifest);
    kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(insert_at), manifest_lines.begin(),
                manifest_lines.end());
  }
  std::string page;
  for (const std::string& line : kept) page += line + "\r\n";
  return page;
}

// The size and SHA-256 of a published file.
quillet::ReleaseFile DescribeFile(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) quillet::ThrowIoError("Cannot read", path, error.value());
  return {static_cast<std::uint64_t>(size), quillet::Sha256OfFile(path)};
}

std::string ReadWholeFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) quillet::ThrowIoError("Cannot open", path, errno);
  std::string text;
  char buffer[65536];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, got);
  const int error = errno;
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) quillet::ThrowIoError("Cannot read", path, error);
  return text;
}

// The manifest of the page already at `page_path`; nullopt when there is none.
std::optional<quillet::ReleaseManifest> PublishedManifest(const std::string& page_path) {
  std::error_code error;
  if (!fs::exists(page_path, error)) return std::nullopt;
  return quillet::ParseReleaseManifest(quillet::SplitLines(ReadWholeFile(page_path)));
}

// The expiry and sequence the options ask for, or their defaults.
void DateTheRelease(const Options& options, const std::optional<quillet::ReleaseManifest>& previous,
                    quillet::ReleaseManifest& manifest) {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (options.expires.empty()) {
    manifest.expires = now + kDefaultValidity;
  } else {
    const std::optional<std::chrono::sys_seconds> expires = quillet::ParseUtcTime(options.expires);
    if (!expires) {
      throw QuilletError("the expiry \"" + options.expires +
                         "\" is not a date such as 2027-06-15 or 2027-06-15T12:00:00Z");
    }
    if (*expires <= now) throw QuilletError("the expiry \"" + options.expires + "\" has passed");
    manifest.expires = *expires;
  }
  if (options.sequence.empty()) {
    const std::uint64_t after_previous = previous ? previous->sequence + 1 : 1;
    manifest.sequence = std::max<std::uint64_t>(
        after_previous, static_cast<std::uint64_t>(now.time_since_epoch().count()));
  } else {
    std::uint64_t sequence = 0;
    const char* end = options.sequence.data() + options.sequence.size();
    const auto [stop, failure] = std::from_chars(options.sequence.data(), end, sequence);
    if (failure != std::errc() || stop != end) {
      throw QuilletError("the sequence \"" + options.sequence + "\" is not a whole number");
    }
    manifest.sequence = sequence;
  }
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
  WriteByRename(page_path, inputs, [&](const std::string& temp) {
    WriteText(temp, text);
    Sign(signer, temp, page_path);
  });
  std::printf("%s\n", page_path.c_str());
}

// Writes the compressed copies and the signature of the file `listed` (its path from the
// server's root) just written in the --out folder, prints its path and lists it.
void PublishWritten(const std::string& out, const std::string& listed,
                    const std::optional<quillet::ReleaseSigner>& signer, quillet::ReleaseManifest& manifest) {
  const std::string path = (fs::path(out) / listed).string();
  quillet::WritePrecompressedCopies(path);
  std::printf("%s\n", path.c_str());
  Sign(signer, path, path);
  if (signer) manifest.files[listed] = DescribeFile(path);
}

// Removes a published file with its compressed copies and signature, where there are any.
void RemovePublished(const std::string& path) {
  for (const char* suffix : {"", ".gz", ".zst", ".sig", ".sigs"}) {
    std::error_code error;
    fs::remove(path + suffix, error);
    if (error) quillet::ThrowIoError("Cannot remove", path + suffix, error.value());
  }
}

void RefuseInputs(const std::string& path, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    if (SameFile(path, input)) throw QuilletError("Refusing to overwrite the input \"" + path + "\"");
  }
}

void Publish(const Options& options) {
  CheckVersion(options.version);
  std::optional<quillet::ReleaseSigner> signer;
  if (!options.sign_keys.empty()) signer.emplace(options.sign_keys);
  const std::string page_path = (fs::path(options.out) / kPagePath).string();
  // Dated first, so that a bad expiry or sequence fails before anything is written.
  quillet::ReleaseManifest manifest;
  if (signer) DateTheRelease(options, PublishedManifest(page_path), manifest);
  std::error_code error;
  if (!fs::is_directory(options.new_dir, error)) {
    throw QuilletError("the folder of new files \"" + options.new_dir + "\" does not exist");
  }
  CheckReadableFile(options.help_file, "The help file");
  std::vector<std::string> inputs{options.help_file};
  std::vector<std::pair<std::string, std::string>> pairs;  // old, new
  for (const std::string& old_file : options.old_files) {
    CheckReadableFile(old_file, "The old file");
    std::string new_file = (fs::path(options.new_dir) / fs::path(old_file).filename()).string();
    CheckReadableFile(new_file, "The new file");
    pairs.emplace_back(old_file, new_file);
    inputs.push_back(old_file);
    inputs.push_back(new_file);
  }

  const fs::path out(options.out);
  const std::string page_folder = (out / "KolvNewsUpdates").string();
  const std::string updates_folder = (out / "updates").string();
  for (const std::string& folder : {page_folder, updates_folder}) {
    fs::create_directories(folder, error);
    if (error) quillet::ThrowIoError("Cannot create the folder", folder, error.value());
  }

  // Containers are named by the old file's checksum: two identical old files can only
  // share one if they become the same new file.
  std::map<std::string, std::uint32_t> published;  // container name -> new file's checksum
  for (const auto& [old_file, new_file] : pairs) {
    const std::uint32_t old_crc = ReadOnlyCrc(old_file);
    const std::string name = quillet::PatchName(old_crc);
    const std::uint32_t new_crc = ReadOnlyCrc(new_file);
    auto [it, added] = published.emplace(name, new_crc);
    if (!added) {
      if (it->second == new_crc) continue;
      throw QuilletError("\"" + old_file + "\" has the same content as another old file but " +
                         "a different new file; one container " + name + " cannot serve both");
    }
    RefuseInputs(updates_folder + "/" + name, inputs);
    quillet::WritePatchContainer(old_file, new_file, updates_folder);
    PublishWritten(options.out, "updates/" + name, signer, manifest);

    const std::string match_name = quillet::MatchPatchName(old_crc);
    RefuseInputs(updates_folder + "/" + match_name, inputs);
    if (quillet::WriteMatchPatch(old_file, new_file, updates_folder)) {
      PublishWritten(options.out, "updates/" + match_name, signer, manifest);
    } else {
      // An earlier release's match patch for this old file would bring it to that
      // release's new file, and checks out by its own checksums: it must go.
      RemovePublished(updates_folder + "/" + match_name);
      std::fprintf(stderr, "quillet-publish: \"%s\" or its new file is larger than %llu bytes: "
                   "no match patch beside its container\n", old_file.c_str(),
                   static_cast<unsigned long long>(quillet::kMaxMatchedFileSize));
    }
  }

  // Every new file whole, once per name, for old files the release has no patch for.
  std::map<std::string, std::string> new_files;  // name -> path
  for (const auto& [old_file, new_file] : pairs) new_files.emplace(fs::path(new_file).filename().string(), new_file);
  for (const auto& [name, new_file] : new_files) {
    const std::optional<std::string> whole_name = quillet::WholeFilePatchName(name);
    if (!whole_name) {
      std::fprintf(stderr, "quillet-publish: no whole-file patch for \"%s\": only ASCII letters, "
                   "digits, '.', '_' and '-' can name one\n", name.c_str());
      continue;
    }
    const std::string path = updates_folder + "/" + *whole_name;
    fs::create_directories(fs::path(path).parent_path(), error);
    if (error) quillet::ThrowIoError("Cannot create the folder", fs::path(path).parent_path().string(), error.value());
    RefuseInputs(path, inputs);
    quillet::WriteWholeFilePatch(new_file, path);
    PublishWritten(options.out, "updates/" + *whole_name, signer, manifest);
  }

  const std::string help_path = updates_folder + "/tobrinsquillet.chm";
  WriteByRename(help_path, inputs, [&](const std::string& temp) { CopyFileTo(options.help_file, temp); });
  PublishWritten(options.out, "updates/tobrinsquillet.chm", signer, manifest);

  std::optional<quillet::ReleaseManifest> listed;
  if (signer) listed = manifest;
  WritePage(page_path, inputs, PageWithManifest(VersionPageLines(options.version), listed), signer);
}

// Signs the release already in the --out folder anew: the same files, checked to be as
// listed, under a new expiry and sequence.
void Resign(const Options& options) {
  std::optional<quillet::ReleaseSigner> signer;
  signer.emplace(options.sign_keys);
  const std::string page_path = (fs::path(options.out) / kPagePath).string();
  CheckReadableFile(page_path, "The version page");
  const std::string page = ReadWholeFile(page_path);
  const std::vector<std::string> lines = quillet::SplitLines(page);
  std::optional<quillet::ReleaseManifest> manifest = quillet::ParseReleaseManifest(lines);
  if (!manifest) {
    throw QuilletError("the version page \"" + page_path +
                       "\" lists no release files: publish the release with --sign-key first");
  }
  for (const auto& [path, listed] : manifest->files) {
    const std::string file = (fs::path(options.out) / path).string();
    if (DescribeFile(file) != listed) {
      throw QuilletError("\"" + file + "\" is not the file the version page lists; publish the " +
                         "release anew instead");
    }
  }
  const std::optional<quillet::ReleaseManifest> previous = manifest;
  DateTheRelease(options, previous, *manifest);
  // Every signature anew with the keys given, so that none is left by a key being retired.
  for (const auto& [path, listed] : manifest->files) {
    const std::string file = (fs::path(options.out) / path).string();
    Sign(signer, file, file);
  }
  WritePage(page_path, {}, PageWithManifest(lines, manifest), signer);
}

// quillet-publish --check: 0 when the site is sound, 1 on any fault, 2 for wrong options.
int CheckSite(const Options& options) {
  quillet::SiteCheckOptions check{options.check, options.public_keys, options.old_files};
  const auto [stop, failure] = std::from_chars(
      options.min_days.data(), options.min_days.data() + options.min_days.size(), check.min_days);
  if (options.public_keys.empty() ||
      (!options.min_days.empty() && (failure != std::errc() || stop != options.min_days.data() +
                                     options.min_days.size() || check.min_days < 0))) {
    std::fprintf(stderr, "quillet-publish: --check needs --public-key, and --min-days a whole "
                         "number of days\n\n%s", kUsage);
    return 2;
  }
  try {
    return quillet::CheckSite(check, stdout) == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillet-publish: %s\n", e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--resign") {
      options.resign = true;
      continue;
    }
    std::string* target = nullptr;
    if (arg == "--version") target = &options.version;
    else if (arg == "--new-dir") target = &options.new_dir;
    else if (arg == "--help-file") target = &options.help_file;
    else if (arg == "--out") target = &options.out;
    else if (arg == "--old") target = &options.old_files.emplace_back();
    else if (arg == "--sign-key") target = &options.sign_keys.emplace_back();
    else if (arg == "--expires") target = &options.expires;
    else if (arg == "--sequence") target = &options.sequence;
    else if (arg == "--check") target = &options.check;
    else if (arg == "--public-key") target = &options.public_keys.emplace_back();
    else if (arg == "--min-days") target = &options.min_days;
    if (target == nullptr || i + 1 >= args.size()) {
      std::fprintf(stderr, "quillet-publish: %s %.*s\n\n%s",
                   target == nullptr ? "unknown argument" : "missing value after",
                   static_cast<int>(arg.size()), arg.data(), kUsage);
      return 2;
    }
    *target = args[++i];
  }
  if (!options.check.empty()) return CheckSite(options);
  if (!options.public_keys.empty() || !options.min_days.empty()) {
    std::fprintf(stderr, "quillet-publish: --public-key and --min-days go with --check\n\n%s", kUsage);
    return 2;
  }
  const char* missing = options.resign ? (options.out.empty()        ? "--out"
                                           : options.sign_keys.empty() ? "--sign-key"
                                                                      : nullptr)
                        : options.version.empty()   ? "--version"
                        : options.new_dir.empty()   ? "--new-dir"
                        : options.help_file.empty() ? "--help-file"
                        : options.out.empty()       ? "--out"
                                                    : nullptr;
  if (missing != nullptr) {
    std::fprintf(stderr, "quillet-publish: %s is required\n\n%s", missing, kUsage);
    return 2;
  }
  if (options.sign_keys.empty() && (!options.expires.empty() || !options.sequence.empty())) {
    std::fprintf(stderr, "quillet-publish: --expires and --sequence date a signed release: "
                         "give --sign-key too\n\n%s", kUsage);
    return 2;
  }
  try {
    if (options.resign) {
      Resign(options);
    } else {
      Publish(options);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillet-publish: %s\n", e.what());
    return 1;
  }
  return 0;
}
