#pragma once

#include <cstddef>

#include "platform/http_client.h"
#include "platform/signature_check.h"

namespace quillet {

// Passes every piece of a download on to another receive stream and takes the SHA-256 of
// what that stream accepted. The signature of a downloaded container is then checked
// without reading the container a second time: on a large file the second read would
// cost about as much as the rest of the upgrade's checks.
class DigestReceiveStream : public ReceiveStream {
 public:
  explicit DigestReceiveStream(ReceiveStream& destination) : destination_(destination) {}

  bool Write(const char* data, std::size_t size) override {
    if (!destination_.Write(data, size)) return false;
    hash_.Update(data, size);
    return true;
  }
  // The digest of every piece accepted; call once, after the transfer.
  Sha256Digest Finish() { return hash_.Finish(); }

 private:
  ReceiveStream& destination_;
  Sha256 hash_;
};

}  // namespace quillet
