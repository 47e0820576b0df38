/*
 * Walks a published site from its version page outwards and reports each result as a line of text.
 * Run reads the page once, checks its signatures, then parses it into a manifest that the expiry,
 * file and patch checks share through manifest_; without a page or a manifest it stops early with
 * a summary. Patches are applied in a temporary work folder, and what they make is compared with
 * the page by size and SHA-256. Problems with the site are mostly counted as faults so that the
 * run goes on, while bad keys or unreadable old files end it with an exception.
 */
#include "tools/site_check.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/content_decoder.h"
#include "platform/file.h"
#include "platform/quillet_error.h"
#include "platform/release_signature.h"
#include "platform/signature_encoding.h"
#include "tools/site_files.h"
#include "tools/site_layout.h"
#include "upgrade/crc32.h"
#include "upgrade/delta.h"
#include "upgrade/match_patch.h"
#include "upgrade/match_patch_file.h"
#include "upgrade/patch_container.h"
#include "upgrade/patch_trailer.h"
#include "upgrade/release_manifest.h"
#include "upgrade/version_text.h"

namespace quillet {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadSize = 1024 * 1024;

// Only Fault raises the count that becomes the result of the whole check; the other kinds of line
// are just printed. The stream belongs to the caller and is not closed here.
class Findings {
 public:
  explicit Findings(std::FILE* out) : out_(out) {}
  void Ok(const std::string& text) { std::fprintf(out_, "ok: %s\n", text.c_str()); }
  void Note(const std::string& text) { std::fprintf(out_, "note: %s\n", text.c_str()); }
  void Fault(const std::string& text) {
    std::fprintf(out_, "FAULT: %s\n", text.c_str());
    ++faults_;
  }
  void Line(const std::string& text) { std::fprintf(out_, "%s\n", text.c_str()); }
  int faults() const { return faults_; }

 private:
  std::FILE* out_;
  int faults_ = 0;
};

// Keeps the file name beside the parsed key so that a finding can say which key it is about.
struct TrustedKey {
  std::string file;
  ReleaseSignatures signatures;
};

// The content of the file at `path`, at most `max_bytes` of it (a longer file gives
// nullopt as well as a missing one: nothing that long is what it should be).
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than allowed is asked for, to tell a full file from an overlong one: with a
  // limit of 65536, a file of 65536 bytes passes, while a longer one fills all 65537 and is
  // refused.
  std::string text(max_bytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets the stream's eof and fail bits, which is the normal case
  // here, so only bad() counts as a read error.
  if (in.bad() || static_cast<std::size_t>(in.gcount()) > max_bytes) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// The error_code form keeps a failed lookup, such as a folder without permission, from throwing;
// it counts as not existing.
bool Exists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::vector<TrustedKey> ReadKeys(const std::vector<std::string>& files) {
  std::vector<TrustedKey> keys;
  for (const std::string& file : files) {
    const std::optional<std::string> pem = ReadSmallFile(file, 64 * 1024);
    if (!pem) throw QuilletError("Cannot read the public key \"" + file + "\"");
    try {
      // A file must hold exactly one key, since findings name keys by their file. The empty text
      // is not shown: the handler below replaces it, as it does any QuilletError from parsing.
      if (PemPublicKeys(*pem).size() != 1) throw QuilletError("");
      keys.push_back({file, ReleaseSignatures(*pem)});
    } catch (const QuilletError&) {
      throw QuilletError("The public key \"" + file +
                         "\" is not one ECDSA P-256 public key in PEM form");
    }
  }
  return keys;
}

// Takes decoded bytes and keeps only their running hash and count, so a large file is described
// without being held in memory. Write does not refuse data, so a false from the decoder is about
// the stream and not about this receiver.
class HashingStream : public ReceiveStream {
 public:
  bool Write(const char* data, std::size_t size) override {
    hash_.Update(data, size);
    size_ += size;
    return true;
  }
  ReleaseFile Finish() { return {size_, hash_.Finish()}; }

 private:
  Sha256 hash_;
  std::uint64_t size_ = 0;
};

// The size and SHA-256 of what the compressed copy at `path` decodes to; nullopt when it
// is not a complete stream of `encoding`.
std::optional<ReleaseFile> DescribeDecoded(const std::string& path, std::string_view encoding) {
  const std::unique_ptr<ContentDecoder> decoder = ContentDecoder::ForEncoding(encoding);
  if (!decoder) return std::nullopt;
  File in = File::Open(path, FileMode::kRead, "Cannot open");
  HashingStream plain;
  const auto buffer = std::make_unique<char[]>(kReadSize);
  while (const std::size_t got = in.Read(buffer.get(), kReadSize)) {
    if (!decoder->Decode(buffer.get(), got, plain)) return std::nullopt;
  }
  // Catches a copy that was cut short: its pieces may all decode without error, and only the end
  // of the stream is missing.
  if (!decoder->Finish()) return std::nullopt;
  return plain.Finish();
}

// A path from the page that names a file inside the site: relative, without "." or "..".
bool InsideSite(const std::string& listed) {
  const fs::path path(listed);
  // The empty string needs its own test, because the loop below would have no parts to look at and
  // would accept it.
  if (listed.empty() || path.is_absolute()) return false;
  for (const fs::path& part : path) {
    // "updates/../../x" fails on its "..", and "updates/" fails too, because a trailing slash
    // gives an empty last part.
    if (part == "." || part == ".." || part.empty()) return false;
  }
  return true;
}

// A folder of our own for applying patches, removed with everything in it at the end.
class WorkFolder {
 public:
  WorkFolder() {
    // An empty TMPDIR is treated like an unset one; otherwise the folder would be created in the
    // root directory.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/quillet-check.XXXXXX";
    // mkdtemp replaces the X characters in place, so afterwards the pattern holds the real folder
    // name. If it fails, the constructor throws and the destructor does not run, so there is
    // nothing to remove.
    if (mkdtemp(pattern.data()) == nullptr) ThrowIoError("Cannot create a folder in", pattern, errno);
    // The closing slash lets the other methods append a file name directly.
    path_ = pattern + "/";
  }
  ~WorkFolder() {
    // Errors are dropped because a destructor must not throw; at worst the folder stays behind.
    std::error_code error;
    fs::remove_all(path_, error);
  }
  // A copy would remove the folder while the first object still uses it.
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  // `name` inside the folder, where nothing is.
  std::string Fresh(const std::string& name) const {
    // Removing a file that is not there is no error. Since callers reuse names such as "new", a
    // path returned earlier for the same name loses its content here and must not be used any
    // more.
    std::error_code error;
    fs::remove(path_ + name, error);
    return path_ + name;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string CopyInto(const WorkFolder& work, const std::string& source, const std::string& name) {
  const std::string copy = work.Fresh(name);
  std::error_code error;
  // Without an overwrite option copy_file fails on an existing target, so the path has to come
  // from Fresh.
  fs::copy_file(source, copy, error);
  if (error) ThrowIoError("Cannot copy to", copy, error.value());
  return copy;
}

// Holds the state of one run. The members are initialised in the order they are declared, so the
// keys are read before the work folder is created, and a bad key throws without leaving a folder.
class SiteChecker {
 public:
  SiteChecker(const SiteCheckOptions& options, std::FILE* out)
      : options_(options), keys_(ReadKeys(options.public_keys)), findings_(out) {}

  int Run() {
    const std::string page_path = InSite(std::string(kPagePath));
    const std::optional<std::string> page = ReadSmallFile(page_path, 1024 * 1024);
    if (!page) {
      findings_.Fault(page_path + " cannot be read: is \"" + options_.site +
                      "\" the folder quillet-publish --out wrote?");
      return Summary();
    }
    const std::vector<std::string> lines = SplitLines(*page);
    const std::string version = ScanLatestVersion(lines);
    // This version stands for a page without one. The run goes on after the fault, since the
    // signatures and files can still be checked.
    if (version == "0.0.0.0") {
      findings_.Fault(page_path + " announces no version: publish the release again");
    }
    // Done before the manifest is parsed, so that a page without a file list still gets its
    // signature findings. The signatures cover the page's exact bytes, hence the whole text and
    // not the split lines.
    CheckPageSignatures(page_path, *page);
    const std::optional<ReleaseManifest> manifest = ParseReleaseManifest(lines);
    if (!manifest) {
      findings_.Fault(page_path + " does not list the release's files: updaters with a key "
                      "refuse it; publish the release with --sign-key");
      return Summary();
    }
    // Points at the local manifest, so it is valid only until Run returns. The three checks below
    // use it without a null test and must come after this line.
    manifest_ = &*manifest;
    findings_.Ok("the page announces version " + version + ", sequence " +
                 std::to_string(manifest->sequence));
    CheckExpiry();
    CheckListedFiles();
    CheckPatches();
    return Summary();
  }

 private:
  // Joining an absolute path replaces the site folder: "/srv/site" with "/x" gives "/x". A path
  // taken from the page must therefore pass InsideSite before it is opened.
  std::string InSite(const std::string& listed) const { return (fs::path(options_.site) / listed).string(); }

  int Summary() {
    if (findings_.faults() == 0) {
      findings_.Ok("the site is as an updater needs it");
    } else {
      findings_.Line(std::to_string(findings_.faults()) +
                     (findings_.faults() == 1 ? " fault" : " faults"));
    }
    return findings_.faults();
  }

  void CheckPageSignatures(const std::string& page_path, const std::string& page) {
    const std::string sig_path = page_path + std::string(ReleaseSignatures::kSuffix);
    const std::string set_path = page_path + std::string(ReleaseSignatures::kSetSuffix);
    const std::optional<std::string> signature =
        ReadSmallFile(sig_path, ReleaseSignatures::kMaxSignatureBytes);
    // Covers three cases: no file, a file longer than a signature can be, and bytes that do not
    // parse as one. The message only tells a missing file from the rest.
    if (!signature || !P256SignatureRs(*signature)) {
      findings_.Fault(sig_path + (Exists(sig_path) ? " is not a signature" : " is missing") +
                      ": updaters with a key refuse the page; sign it with quillet-publish "
                      "--resign --sign-key KEY");
    }
    std::optional<std::string> set;
    if (Exists(set_path)) {
      set = ReadSmallFile(set_path, ReleaseSignatures::kMaxSignatureSetBytes);
      if (!set || !SplitSignatureSet(*set, ReleaseSignatures::kMaxSignaturesInSet)) {
        findings_.Fault(set_path + " is not a set of at most " +
                        std::to_string(ReleaseSignatures::kMaxSignaturesInSet) +
                        " signatures: sign the page anew with quillet-publish --resign");
        // A malformed set is dropped after its fault, so the loop below treats it as absent and
        // each key depends on the single signature alone.
        set.reset();
      }
    }
    // Every key needs a match of its own. With keys A and B, a single signature by A and a set by
    // both, A gets an ok line, while B gets an ok line for the set and a note about older
    // updaters.
    for (const TrustedKey& key : keys_) {
      if (signature && key.signatures.MatchesData(page, *signature)) {
        findings_.Ok("the page is signed by " + key.file);
      } else if (set && key.signatures.SetMatchesData(page, *set)) {
        findings_.Ok("the page is signed by " + key.file + " in " + set_path);
        findings_.Note(sig_path + " is not by " + key.file + ": updaters that trust only this "
                       "key and predate signature sets refuse the page");
      } else {
        findings_.Fault("the page is not signed by " + key.file + ": updaters that trust only "
                        "this key refuse it; sign it anew with quillet-publish --resign, giving "
                        "--sign-key for every key in use");
      }
    }
  }

  void CheckExpiry() {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const std::string expires = FormatUtcTime(manifest_->expires);
    // A page that expires in this very second already counts as expired.
    if (manifest_->expires <= now) {
      findings_.Fault("the page expired on " + expires + ": updaters refuse it; sign it anew "
                      "with quillet-publish --resign --out " + options_.site + " --sign-key KEY");
      return;
    }
    // Rounds down to whole days: 29 days and 23 hours left count as 29, a fault with the default
    // minimum of 30, while exactly 30 days pass.
    const auto days = std::chrono::floor<std::chrono::days>(manifest_->expires - now).count();
    const std::string when = "the page expires on " + expires + ", in " + std::to_string(days) +
                             (days == 1 ? " day" : " days");
    if (days < options_.min_days) {
      findings_.Fault(when + ", fewer than " + std::to_string(options_.min_days) +
                      ": sign it anew with quillet-publish --resign --out " + options_.site +
                      " --sign-key KEY");
    } else {
      findings_.Ok(when);
    }
  }

  // The signatures beside a published file, for makers who check by hand: where there
  // are any, one given key signed the file in ".sig" or in the set ".sigs", so that none
  // is left only by a key being retired.
  void CheckFileSignatures(const std::string& path, const Sha256Digest& digest) {
    const std::string sig_path = path + std::string(ReleaseSignatures::kSuffix);
    const std::string set_path = path + std::string(ReleaseSignatures::kSetSuffix);
    // These signatures are optional, so a file with neither kind beside it gives no finding at
    // all.
    if (!Exists(sig_path) && !Exists(set_path)) return;
    const std::optional<std::string> signature =
        ReadSmallFile(sig_path, ReleaseSignatures::kMaxSignatureBytes);
    const std::optional<std::string> set =
        ReadSmallFile(set_path, ReleaseSignatures::kMaxSignatureSetBytes);
    // One match by any key ends the check, unlike for the page, where each key must match. Working
    // from the digest avoids reading the file again.
    for (const TrustedKey& key : keys_) {
      if ((signature && key.signatures.MatchesDigest(digest, *signature)) ||
          (set && key.signatures.SetMatchesDigest(digest, *set))) {
        return;
      }
    }
    findings_.Fault(sig_path + " is not a signature of " + path + " by a given key: sign the "
                    "release anew with quillet-publish --resign");
  }

  void CheckListedFiles() {
    int good = 0;
    for (const auto& [listed, file] : manifest_->files) {
      if (!InsideSite(listed)) {
        findings_.Fault("the page lists \"" + listed + "\", which is not a path inside the "
                        "site: publish the release again");
        continue;
      }
      const std::string path = InSite(listed);
      if (!Exists(path)) {
        findings_.Fault(path + " is listed in the page but missing: publish the release again");
        continue;
      }
      // Reads the file once for both values; the size is compared first because a wrong length
      // says more than a wrong hash.
      const ReleaseFile found = DescribeFile(path);
      if (found.size != file.size) {
        findings_.Fault(path + " is " + std::to_string(found.size) + " bytes, the page lists " +
                        std::to_string(file.size) + ": publish the release again");
        continue;
      }
      if (found.sha256 != file.sha256) {
        findings_.Fault(path + " does not have the SHA-256 the page lists: publish the release again");
        continue;
      }
      // Counts the plain file alone. A bad compressed copy or signature found below adds a fault
      // but does not lower this number.
      ++good;
      for (const auto& [suffix, encoding] : {std::pair{".gz", "gzip"}, std::pair{".zst", "zstd"}}) {
        const std::string copy = path + suffix;
        // A copy that does not decode gives nullopt, which compares unequal to any description, so
        // broken and outdated copies share this fault.
        if (Exists(copy) && DescribeDecoded(copy, encoding) != found) {
          findings_.Fault(copy + " is not a compressed copy of " + path + ", and the web server "
                          "sends it in its place: publish the release again");
        }
      }
      CheckFileSignatures(path, found.sha256);
    }
    // Printed even when files failed: with one of four missing it reads "3 of 4", and the fault
    // printed for that file carries the failure.
    findings_.Ok(std::to_string(good) + " of " + std::to_string(manifest_->files.size()) +
                 " listed files have their listed size and SHA-256");
  }

  // Compares what the patch `listed` made for the product file `name` with the page's
  // new-file line for it or, on a page without those lines, with what the release's other
  // patches made of it.
  void CheckMade(const std::string& listed, const std::string& name, const std::string& made_path,
                 const std::string& from) {
    const ReleaseFile made = DescribeFile(made_path);
    const std::string made_text = InSite(listed) + from + " makes " + name;
    // A line on the page for this name settles the matter, and the patches are not compared with
    // each other.
    if (const ReleaseFile* expected = manifest_->FindNewFile(name)) {
      if (*expected == made) {
        findings_.Ok(made_text + " as the page lists it");
      } else {
        findings_.Fault(made_text + " other than the one the page lists: publish the release again");
      }
      return;
    }
    // The page does have new-file lines but none for this name, so the patch makes something the
    // release does not announce.
    if (!manifest_->new_files.empty()) {
      findings_.Fault(made_text + ", which the page lists no new file for: publish the release again");
      return;
    }
    // emplace keeps an existing entry, so the first patch for a name sets the reference and later
    // ones are compared with it. If two old versions of one file are patched, both results must be
    // equal.
    const auto [earlier, added] = made_.emplace(name, made);
    if (added || earlier->second == made) {
      findings_.Ok(made_text);
    } else {
      findings_.Fault(made_text + " other than another patch of the release makes: publish the "
                      "release again");
    }
  }

  // Works in three passes: whole-file patches, then the patches for each old file given, then the
  // headers of the rest. The first two record what they tried in `applied`, so the last pass skips
  // it, even where applying failed.
  void CheckPatches() {
    std::set<std::string> applied;
    std::set<std::string> whole_names;
    for (const auto& [listed, file] : manifest_->files) {
      const std::optional<std::string> whole = WholeFilePatchedName(listed);
      if (!InsideSite(listed) || !whole) continue;
      const std::string& name = *whole;
      // Recorded before the patch is tried, so a broken whole-file patch gives its own fault and
      // old files are not also reported as having no way to upgrade.
      whole_names.insert(name);
      applied.insert(listed);
      const std::string made = work_.Fresh("new");
      try {
        // No old file and a checksum of 0: a whole-file patch builds its result from nothing.
        ApplyMatchPatchFile(std::nullopt, 0, InSite(listed), made);
      } catch (const QuilletError& e) {
        findings_.Fault(InSite(listed) + " cannot be applied (" + e.what() + "): publish the release again");
        continue;
      }
      CheckMade(listed, name, made, "");
    }

    for (const std::string& old_file : options_.old_files) {
      // The page lists product files by bare name, so "old/1.2/app.bin" is looked up as "app.bin".
      // The file must still have the name it shipped with.
      const std::string name = fs::path(old_file).filename().string();
      const std::string old_copy = CopyInto(work_, old_file, "old");
      const FileChecksum checksum = FileCrc32(old_copy);
      // An unreadable old file is a problem with the caller's input and not with the site, so it
      // throws instead of counting as a fault.
      if (!checksum.ok) ThrowIoError("Cannot read", old_file, EIO);
      // Patch names are derived from the old file's CRC-32, so changing a single byte of the old
      // file leads to other names and, as a rule, to no patch.
      const std::string container = "updates/" + PatchName(checksum.crc);
      const std::string match = "updates/" + MatchPatchName(checksum.crc);
      const std::string from = " applied to " + old_file;
      bool patched = false;
      // The two kinds are tried independently, and both must make the right file when both are
      // listed. Either one sets `patched`, even if it fails, so a broken patch is not also
      // reported as missing.
      if (manifest_->Find(match) != nullptr) {
        patched = true;
        applied.insert(match);
        const std::string made = work_.Fresh("new");
        try {
          ApplyMatchPatchFile(old_copy, checksum.crc, InSite(match), made);
          CheckMade(match, name, made, from);
        } catch (const QuilletError& e) {
          findings_.Fault(InSite(match) + from + " fails (" + e.what() + "): publish the release again");
        }
      }
      if (manifest_->Find(container) != nullptr) {
        patched = true;
        applied.insert(container);
        ApplyContainer(container, old_copy, name, from);
      }
      if (!patched) {
        // With a whole-file patch the users can still upgrade, only with a larger download, hence
        // a note and not a fault.
        if (whole_names.count(name) != 0) {
          findings_.Note(old_file + " has no patch in the release (" + container + "): its users "
                         "get " + name + " whole");
        } else {
          findings_.Fault(old_file + " has no patch in the release (" + container + ") and " + name +
                          " no whole-file patch: its users cannot be upgraded; publish the release "
                          "with --old " + old_file);
        }
      }
    }

    int headers_only = 0;
    for (const auto& [listed, file] : manifest_->files) {
      // rfind with position 0 looks only at the start of the name, so this keeps the names that
      // begin with "updates/C".
      if (applied.count(listed) != 0 || !InsideSite(listed) || listed.rfind("updates/C", 0) != 0) continue;
      const bool is_container = listed.size() > 4 && listed.compare(listed.size() - 4, 4, ".ptc") == 0;
      const bool is_match = listed.size() > 4 && listed.compare(listed.size() - 4, 4, ".qmp") == 0;
      if (!is_container && !is_match) continue;
      ++headers_only;
      const std::string copy = CopyInto(work_, InSite(listed), "patch");
      if (is_container) {
        if (!IsValidPatchTrailer(ReadPatchTrailer(copy))) {
          findings_.Fault(InSite(listed) + " is not a valid patch container: publish the release again");
        }
        continue;
      }
      std::string bytes;
      {
        std::ifstream in(copy, std::ios::binary);
        bytes.resize(kMatchPatchHeaderSize);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Cut to what was really read, so that a file shorter than a header shows by its size in
        // the test below.
        bytes.resize(static_cast<std::size_t>(in.gcount()));
      }
      try {
        // Thrown only to reach the handler below, which puts the text in the finding's brackets
        // together with errors from the parser.
        if (bytes.size() < kMatchPatchHeaderSize) throw QuilletError("it is shorter than its header");
        const MatchPatchHeader header = ParseMatchPatchHeader(bytes, file.size);
        // Rebuilds the name from the checksum in the header. A patch stored under another old
        // file's name would otherwise pass here and fail for the users who get it.
        if (listed != "updates/" + MatchPatchName(header.old_crc)) {
          throw QuilletError("it was made for another old file");
        }
      } catch (const QuilletError& e) {
        findings_.Fault(InSite(listed) + " is not a valid match patch (" + e.what() +
                        "): publish the release again");
      }
    }
    if (headers_only > 0) {
      findings_.Note(std::to_string(headers_only) + " patch" + (headers_only == 1 ? " was" : "es were") +
                     " checked by the header alone: name the earlier releases' files with --old to "
                     "apply them");
    }
  }

  void ApplyContainer(const std::string& container, const std::string& old_copy,
                      const std::string& name, const std::string& from) {
    const std::string copy = CopyInto(work_, InSite(container), "container.ptc");
    // Read first because the checksum in it is needed after the patch has been applied.
    const PatchTrailer trailer = ReadPatchTrailer(copy);
    bool shown = false;
    // A message passed to the callback counts as a failure even if the call itself returns true.
    if (!CheckPatch(copy, work_.path(), [&](const std::string&) { shown = true; }) || shown) {
      findings_.Fault(InSite(container) + " is not a valid patch container: publish the release again");
      return;
    }
    const std::string made = work_.Fresh("new");
    // The body comes from the work folder that was passed to CheckPatch, so this step must follow
    // that call's success.
    ApplyDelta(old_copy, work_.path() + kPatchBodyName, made, {});
    const FileChecksum made_crc = FileCrc32(made);
    // The container's own checksum is tested first, and CheckMade then compares the result with
    // the page. A container can agree with itself and still belong to another release.
    if (!made_crc.ok || made_crc.crc != trailer.NewFileCrc) {
      findings_.Fault(InSite(container) + from + " does not make the file its checksum names: "
                      "publish the release again");
      return;
    }
    CheckMade(container, name, made, from);
  }

  // Only a reference, so the caller's options must outlive the checker; CheckSite uses the checker
  // up within one expression.
  const SiteCheckOptions& options_;
  const std::vector<TrustedKey> keys_;
  Findings findings_;
  WorkFolder work_;
  const ReleaseManifest* manifest_ = nullptr;
  // What the patches made, by product file name, on a page without new-file lines.
  std::map<std::string, ReleaseFile> made_;
};

}  // namespace

int CheckSite(const SiteCheckOptions& options, std::FILE* out) {
  return SiteChecker(options, out).Run();
}

}  // namespace quillet
