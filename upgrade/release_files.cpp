#include "upgrade/release_files.h"

#include <memory>
#include <utility>

#include "platform/content_decoder.h"
#include "platform/file.h"
#include "platform/quillet_error.h"
#include "platform/sparse_writer.h"
#include "upgrade/digest_receive_stream.h"
#include "upgrade/file_receive_stream.h"

namespace quillet {

namespace {

constexpr std::size_t kCopyPiece = 1024 * 1024;

}  // namespace

ReceivedFile ReceiveFile(HttpClient& http, const std::string& url, const std::string& path,
                         const ReleaseFile* listed) {
  FileReceiveStream file(path);
  std::optional<DigestReceiveStream> digesting;
  std::optional<CappedReceiveStream> capped;
  ReceiveStream* top = &file;
  if (listed != nullptr) {
    top = &digesting.emplace(file);
    top = &capped.emplace(*top, listed->size);
  }
  HttpResult result;
  try {
    result = http.Get(url, *top);
  } catch (...) {
    file.Close();
    RemoveFile(path);
    throw;
  }
  ReceivedFile received;
  received.complete = file.Close() && result.ok;
  received.size = file.size();
  // The digest stands for the file only when every byte received reached it.
  if (digesting) {
    Sha256Digest digest = digesting->Finish();
    if (received.complete) received.sha256 = digest;
  }
  return received;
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

bool MatchesListing(const ReceivedFile& file, const ReleaseFile& listed) {
  return file.complete && file.size == listed.size && file.sha256 == listed.sha256;
}

}  // namespace quillet
