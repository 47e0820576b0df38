#pragma once

// Releases signed by their maker. A container, the help file and the version page travel
// over plain HTTP, and the checksums they carry prove nothing to someone who can change
// them on the way; a signature by the maker's private key does. Each file `<name>` on the
// update server has its signature beside it as `<name>.sig`: ECDSA P-256 over SHA-256 in
// DER, exactly as `openssl dgst -sha256 -sign KEY -out <name>.sig <name>` writes it.
//
// A file signed by several keys at once (while the maker moves to a new key) has, beside
// `<name>.sig` by the first of them, the set `<name>.sigs`: every key's signature, DER
// after DER, the first one's included. Updaters that know only `.sig` read it as they
// always did, so they keep accepting what the key they trust signed.
//
// A build trusts the public keys it was given (several, so that a maker can move to a new
// key while the old one is still in use); a build given none checks nothing.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/signature_check.h"

namespace quillet {

// The SHA-256 of the content of the file at `path`, read in pieces so that memory stays
// fixed whatever its size. Throws QuilletError "Cannot open" or "Cannot read" naming it.
Sha256Digest Sha256OfFile(const std::string& path);

class ReleaseSignatures {
 public:
  // The longest DER signature of P-256 is 72 bytes; a server sending more is not sending
  // a signature.
  static constexpr std::size_t kMaxSignatureBytes = 128;
  // The suffix of a signature's name, beside the file it signs.
  static constexpr std::string_view kSuffix = ".sig";
  // The suffix of the signature set's name, and the most signatures a set holds.
  static constexpr std::string_view kSetSuffix = ".sigs";
  static constexpr std::size_t kMaxSignaturesInSet = 8;
  static constexpr std::size_t kMaxSignatureSetBytes = kMaxSignaturesInSet * kMaxSignatureBytes;

  // Trusts every "PUBLIC KEY" PEM block in `trusted_keys`. Throws QuilletError when a
  // block is malformed or holds anything but an ECDSA P-256 key.
  explicit ReleaseSignatures(std::string_view trusted_keys);
  ReleaseSignatures(ReleaseSignatures&&) noexcept = default;
  ReleaseSignatures& operator=(ReleaseSignatures&&) noexcept = default;

  // True when the build trusts a key: every release file must then carry a signature by
  // one of them.
  bool required() const { return !keys_.empty(); }

  // True when `signature` is a trusted key's signature over `data`.
  bool MatchesData(std::string_view data, std::string_view signature) const;
  // The same over bytes whose SHA-256 is `digest` (taken while they were received).
  bool MatchesDigest(const Sha256Digest& digest, std::string_view signature) const;
  // True when one signature of the signature set `set` (see above) is a trusted key's
  // signature over `data`; false for a malformed set.
  bool SetMatchesData(std::string_view data, std::string_view set) const;
  // The same over bytes whose SHA-256 is `digest`.
  bool SetMatchesDigest(const Sha256Digest& digest, std::string_view set) const;

 private:
  std::vector<P256PublicKey> keys_;
};

}  // namespace quillet
