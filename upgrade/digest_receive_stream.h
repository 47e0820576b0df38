#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/http_client.h"
#include "platform/signature_check.h"
#include "upgrade/hand_off.h"

namespace quillet {

// Passes every piece of a download on to another receive stream and takes the SHA-256 of
// what that stream accepted. The signature of a downloaded container is then checked
// without reading the container a second time: on a large file the second read would
// cost about as much as the rest of the upgrade's checks. The hashing itself runs on a
// helper thread, so it overlaps the receiving instead of adding to it.
class DigestReceiveStream : public ReceiveStream {
 public:
  explicit DigestReceiveStream(ReceiveStream& destination);

  bool Write(const char* data, std::size_t size) override;
  // The digest of every piece accepted; call once, after the transfer. Throws
  // QuilletError when the system's hashing failed.
  Sha256Digest Finish();

 private:
  ReceiveStream& destination_;
  // Before the hand-off: its helper uses the hash until it ends.
  Sha256 hash_;
  HandOff hashing_;
  // The hand-off's buffer being filled, and how much of it is.
  std::span<std::uint8_t> buffer_;
  std::size_t filled_ = 0;
};

}  // namespace quillet
