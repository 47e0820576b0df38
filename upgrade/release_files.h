#pragma once

// The files of a release as they are brought into a folder of the updater's own: received
// from the update server, or copied from a file the user put beside the product. Their
// size and SHA-256 are taken on the way in, from the very bytes stored, so that what is
// checked against the release page is what is then applied.

#include <cstdint>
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

// GETs `url` through `http` into a new file at `path` (created for the user alone; the
// caller removes any stale file first). With `listed`, the body stops at the listed size,
// so a server sending more fails the download there, and its SHA-256 is taken as it
// arrives. What arrived stays at `path`, complete or not; when the request throws (it was
// cancelled) the file is removed and the error passed on.
ReceivedFile ReceiveFile(HttpClient& http, const std::string& url, const std::string& path,
                         const ReleaseFile* listed);

// Copies what is left to read of `source` into a new file at `destination`, taking its
// SHA-256 when `hash`. Throws QuilletError on an I/O error; no partial copy is left.
ReceivedFile CopyToNewFile(File& source, const std::string& destination, bool hash);

// True when the file is exactly the one the release lists.
bool MatchesListing(const ReceivedFile& file, const ReleaseFile& listed);

}  // namespace quillet
