#include "upgrade/release_files.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "platform/content_decoder.h"
#include "platform/file.h"
#include "platform/quillet_error.h"
#include "platform/release_signature.h"
#include "platform/sparse_writer.h"
#include "upgrade/digest_receive_stream.h"
#include "upgrade/file_receive_stream.h"
#include "upgrade/read_ahead.h"

namespace quillet {

namespace {

constexpr std::size_t kCopyPiece = 1024 * 1024;
// Chunks read ahead of the hash.
constexpr std::size_t kReadAheadSlots = 2;
constexpr std::chrono::milliseconds kFirstRetryPause{250};
constexpr std::chrono::milliseconds kLongestRetryPause{2000};
// An address and a validator; a larger record is not ours.
constexpr std::uint64_t kMaxRecordBytes = 16 * 1024;

// The answer to a range that starts at or past the document's end.
constexpr int kRangeNotSatisfiable = 416;

// What the tries of one download came to.
struct Tries {
  ReceivedFile received;
  // The file was taken as whole without a body to end it: it already held the listed
  // size, or the server had nothing past the bytes stored. Only its checks vouch for it.
  bool taken_as_stored = false;
};

Tries ReceiveInTries(HttpClient& http, const std::string& url, const std::string& path,
                     const ReleaseFile* listed, const DownloadEvents& events,
                     const std::optional<ResumeFrom>& carried_over) {
  std::optional<FileReceiveStream> opened;
  if (carried_over) {
    opened.emplace(path, FileReceiveStream::Continue{});
  } else {
    opened.emplace(path);
  }
  FileReceiveStream& file = *opened;
  std::optional<ResumeFrom> resume;
  if (carried_over) {
    resume = ResumeFrom{file.size(), carried_over->validator};
    if (events.resuming) events.resuming(file.size());
  }
  std::optional<Sha256Digest> first_try_digest;
  std::chrono::milliseconds pause = kFirstRetryPause;
  // The most that any try has stored: a try that gets no further makes no progress.
  std::uint64_t furthest = file.size();
  HttpResult result;
  bool taken_as_stored = false;
  for (int attempt = 1;; ++attempt) {
    const std::uint64_t stored_before = file.size();
    // Every listed byte is there (a run was stopped after the last one, or the answer that
    // brought it failed after it): there is nothing left to ask for, and the listed hash
    // decides.
    if (resume && listed != nullptr && stored_before >= listed->size) {
      taken_as_stored = true;
      break;
    }
    // The digest taken on the way holds only for a file that came whole in one try.
    std::optional<DigestReceiveStream> digesting;
    std::optional<CappedReceiveStream> capped;
    ReceiveStream* top = &file;
    if (listed != nullptr) {
      if (attempt == 1 && !carried_over) top = &digesting.emplace(file);
      top = &capped.emplace(*top, listed->size > stored_before ? listed->size - stored_before : 0);
    }
    try {
      result = resume ? http.Get(url, *top, *resume) : http.Get(url, *top);
    } catch (...) {
      file.Close();
      RemoveFile(path);
      throw;
    }
    if (digesting) {
      const Sha256Digest digest = digesting->Finish();
      if (result.ok) first_try_digest = digest;
    }
    if (result.ok || file.write_failed()) break;
    // The server has nothing past the bytes stored, in the document the validator still
    // names: they may be all of it. Asked again, it would answer the same every time.
    if (resume && result.status == kRangeNotSatisfiable) {
      taken_as_stored = true;
      break;
    }
    if (attempt == kMaxDownloadTries) break;
    // A server that sent the whole document where the rest was asked for is asked for it
    // whole; otherwise a try that got no further than any before means the server is gone
    // (or cuts every body at the same place).
    if (!result.whole_document && file.size() <= furthest) break;
    furthest = std::max(furthest, file.size());

    // A plain answer is gone on with under its own validator. After a compressed one the
    // plain rest is asked for only when it moves fewer bytes than the compressed whole
    // and the release lists the file's SHA-256: the compressed copy's validator does not
    // name the plain document, so the rest is asked for without one, and the listed hash
    // then vouches that both parts are of the same file.
    const std::uint64_t missing =
        listed != nullptr && listed->size > file.size() ? listed->size - file.size() : 0;
    const bool plain_rest =
        !result.whole_document &&
        (result.encoded ? listed != nullptr && result.sent_length >= 0 &&
                              missing < static_cast<std::uint64_t>(result.sent_length)
                        : !result.validator.empty());
    if (plain_rest) {
      resume = ResumeFrom{file.size(), result.encoded ? std::string() : result.validator};
    } else {
      resume.reset();
      if (!file.Restart()) break;
    }
    if (events.resuming) events.resuming(file.size());
    if (events.wait) events.wait(pause);
    pause = std::min(pause * 2, kLongestRetryPause);
  }
  Tries tries;
  tries.taken_as_stored = taken_as_stored;
  ReceivedFile& received = tries.received;
  received.complete = file.Close() && (result.ok || taken_as_stored);
  received.size = file.size();
  if (listed != nullptr && received.complete) {
    received.sha256 = first_try_digest ? *first_try_digest : Sha256OfFile(path);
  }
  return tries;
}

}  // namespace

ReceivedFile ReceiveFile(HttpClient& http, const std::string& url, const std::string& path,
                         const ReleaseFile* listed, const DownloadEvents& events,
                         const std::optional<ResumeFrom>& carried_over) {
  Tries tries = ReceiveInTries(http, url, path, listed, events, carried_over);
  // Bytes taken as they were stored that are not the listed file are dropped, and the
  // download starts over once: kept, they would be taken again in every later run.
  if (tries.taken_as_stored && listed != nullptr && !MatchesListing(tries.received, *listed)) {
    RemoveFile(path);
    if (events.resuming) events.resuming(0);
    tries = ReceiveInTries(http, url, path, listed, events, std::nullopt);
  }
  return tries.received;
}

ReceivedFile CopyToNewFile(File& in, const std::string& destination, bool hash) {
  File out = File::Open(destination, FileMode::kCreateNew, "Cannot create");
  std::optional<Sha256> digest;
  if (hash) digest.emplace();
  ReceivedFile copied;
  try {
    SparseWriter writer(out);
    const auto buffer = std::make_unique<char[]>(kCopyPiece);
    while (const std::size_t got = in.Read(buffer.get(), kCopyPiece)) {
      if (digest) digest->Update(buffer.get(), got);
      writer.Write(buffer.get(), got);
      copied.size += got;
    }
    writer.Finish();
    out.Close();
  } catch (...) {
    RemoveFile(destination);
    throw;
  }
  copied.complete = true;
  if (digest) copied.sha256 = digest->Finish();
  return copied;
}

void RecordUnfinishedDownload(const std::string& path, const std::string& url,
                              const std::string& validator) {
  const std::string record = path + kUnfinishedSuffix;
  RemoveFile(record);
  File file = File::Open(record, FileMode::kCreateNew, "Cannot create");
  const std::string text = url + "\n" + validator + "\n";
  file.Write(text.data(), text.size());
  file.Close();
}

std::optional<ResumeFrom> UnfinishedDownload(const std::string& path, const std::string& url) {
  std::optional<File> record = File::TryOpen(path + kUnfinishedSuffix, FileMode::kRead);
  if (!record || record->size() > kMaxRecordBytes || !PathExists(path)) return std::nullopt;
  std::string text(static_cast<std::size_t>(record->size()), '\0');
  try {
    text.resize(record->Read(text.data(), text.size()));
  } catch (const QuilletError&) {
    return std::nullopt;
  }
  const std::size_t first = text.find('\n');
  const std::size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
  if (second == std::string::npos || second + 1 != text.size() || text.substr(0, first) != url) {
    return std::nullopt;
  }
  std::string validator = text.substr(first + 1, second - first - 1);
  if (validator.empty()) return std::nullopt;
  return ResumeFrom{0, std::move(validator)};
}

bool MatchesListing(const ReceivedFile& file, const ReleaseFile& listed) {
  return file.complete && file.size == listed.size && file.sha256 == listed.sha256;
}

bool FileMatchesListing(const std::string& path, const ReleaseFile& listed) {
  std::optional<File> file = File::TryOpen(path, FileMode::kRead);
  // The size first: a file of another size is not read at all.
  if (!file || file->size() != listed.size) return false;
  try {
    Sha256 hash;
    std::uint64_t total = 0;
    // Read ahead on a helper thread while this one hashes: copying the bytes out of the
    // system's cache costs about as much again.
    ReadAhead chunks({[&file](void* buffer, std::size_t size) { return file->Read(buffer, size); }},
                     kCopyPiece, kReadAheadSlots);
    for (auto parts = chunks.Next(); !parts.empty(); parts = chunks.Next()) {
      hash.Update(parts[0].data(), parts[0].size());
      total += parts[0].size();
    }
    return total == listed.size && hash.Finish() == listed.sha256;
  } catch (const std::exception&) {
    // A read error makes it no listed file; so does a machine out of memory or threads
    // for the reading.
    return false;
  }
}

}  // namespace quillet
