#pragma once

// The files of a release as they are brought into a folder of the updater's own: received
// from the update server, or copied from a file the user put beside the product. Their
// size and SHA-256 are taken on the way in, from the very bytes stored, so that what is
// checked against the release page is what is then applied.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/http_client.h"
#include "platform/signature_check.h"
#include "upgrade/release_manifest.h"

namespace quillet {

struct ReceivedFile {
  // Every byte arrived and reached the file.
  bool complete = false;
  // The bytes stored.
  std::uint64_t size = 0;
  // Of the bytes stored, when it was asked for and `complete`.
  std::optional<Sha256Digest> sha256;
};

// What a download tells the command between tries, and how it waits.
struct DownloadEvents {
  // A try ended early and the next goes on from `offset` bytes (0: from the start).
  std::function<void(std::uint64_t offset)> resuming;
  // Lets `pause` pass before the next try, the window staying alive meanwhile.
  std::function<void(std::chrono::milliseconds pause)> wait;
};

// GETs `url` through `http` into a new file at `path` (created for the user alone; the
// caller removes any stale file first). With `listed`, the body stops at the listed size,
// so a server sending more fails the download there, and its SHA-256 is taken.
//
// A download that ends early (a dropped connection, the stall rule, a body shorter than
// announced) is tried again, after a pause that grows, for as long as every try makes
// progress and at most kMaxDownloadTries times. A try resumes from the bytes already
// stored (ResumeFrom, with the first answer's validator) when the server names its
// document and the rest moves fewer bytes than the whole again: a body that came
// compressed is fetched again whole when its compressed length is no more than the plain
// bytes still missing, or when the plain length is not known. A server that sends the
// whole document instead of the rest (it ignores the range, or the document changed)
// starts the file over. What is checked is always the whole file.
//
// Bytes stored that may already be the whole file are taken as they are: a resumed file
// that holds the listed size is not asked for again, and a resumed request the server
// answers 416 (nothing past the bytes stored) ends the download. The caller's checks
// then decide; with `listed`, a file that then does not match the listing is dropped and
// downloaded again from the start, once.
//
// What arrived stays at `path`, complete or not; when a request throws (it was cancelled)
// the file is removed and the error passed on.
//
// With `carried_over`, `path` is the file an earlier run left unfinished: the first try
// resumes it (see UnfinishedDownload).
inline constexpr int kMaxDownloadTries = 12;
ReceivedFile ReceiveFile(HttpClient& http, const std::string& url, const std::string& path,
                         const ReleaseFile* listed, const DownloadEvents& events = {},
                         const std::optional<ResumeFrom>& carried_over = std::nullopt);

// A download the next run can go on with keeps a record beside its file, `path` +
// kUnfinishedSuffix: the address and the validator of the document it is receiving.
inline constexpr const char* kUnfinishedSuffix = ".resume";

// Writes the record for a download into `path` from `url`, of the document `validator`
// names. Throws QuilletError when it cannot be written.
void RecordUnfinishedDownload(const std::string& path, const std::string& url,
                              const std::string& validator);

// Where the download into `path` from `url` can go on: the file an earlier run left there
// with its record, for the same address. nullopt when there is none (no file, no record,
// another address, a record that cannot be read).
std::optional<ResumeFrom> UnfinishedDownload(const std::string& path, const std::string& url);

// Copies what is left to read of `source` into a new file at `destination`, taking its
// SHA-256 when `hash`. Throws QuilletError on an I/O error; no partial copy is left.
ReceivedFile CopyToNewFile(File& source, const std::string& destination, bool hash);

// True when the file is exactly the one the release lists.
bool MatchesListing(const ReceivedFile& file, const ReleaseFile& listed);

// True when the file at `path` has exactly the listed size and SHA-256. A file that
// cannot be opened or read is not the listed one. Never throws.
bool FileMatchesListing(const std::string& path, const ReleaseFile& listed);

}  // namespace quillet
