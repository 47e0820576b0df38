/*
 * Checks SHA-256 digests against ECDSA P-256 signatures made by any of a fixed list of keys. The
 * keys are parsed once at construction; data is then hashed and its digest tried against each key,
 * for one signature or a set. With no keys, nothing matches.
 */
#include "platform/release_signature.h"

#include <memory>
#include <optional>

#include "platform/file.h"
#include "platform/quillet_error.h"
#include "platform/signature_encoding.h"

namespace quillet {

namespace {

constexpr std::size_t kReadSize = 1024 * 1024;

}  // namespace

ReleaseSignatures::ReleaseSignatures(std::string_view trusted_keys) {
  for (const std::string& der : PemPublicKeys(trusted_keys)) {
    // One unusable key fails the whole construction, so no object exists with only part of its
    // list.
    if (!P256PublicKeyPoint(der)) {
      throw QuilletError("A trusted release key is not an ECDSA P-256 public key");
    }
    keys_.emplace_back(der);
  }
}

Sha256Digest Sha256OfFile(const std::string& path) {
  File file = File::Open(path, FileMode::kRead, "Cannot open");
  Sha256 hash;
  // On the heap, since 1 MiB would fill a default Windows thread stack.
  const auto buffer = std::make_unique<char[]>(kReadSize);
  while (const std::size_t got = file.Read(buffer.get(), kReadSize)) {
    // Hashes only the bytes just read, so a short read adds no leftovers.
    hash.Update(buffer.get(), got);
  }
  return hash.Finish();
}

bool ReleaseSignatures::MatchesData(std::string_view data, std::string_view signature) const {
  Sha256 hash;
  hash.Update(data.data(), data.size());
  return MatchesDigest(hash.Finish(), signature);
}

bool ReleaseSignatures::MatchesDigest(const Sha256Digest& digest,
                                      std::string_view signature) const {
  // A malformed signature is refused before any key is tried.
  if (!P256SignatureRs(signature)) return false;
  for (const P256PublicKey& key : keys_) {
    if (key.Verifies(digest, signature)) return true;
  }
  return false;
}

bool ReleaseSignatures::SetMatchesData(std::string_view data, std::string_view set) const {
  Sha256 hash;
  hash.Update(data.data(), data.size());
  return SetMatchesDigest(hash.Finish(), set);
}

bool ReleaseSignatures::SetMatchesDigest(const Sha256Digest& digest, std::string_view set) const {
  const std::optional<std::vector<std::string_view>> signatures =
      SplitSignatureSet(set, kMaxSignaturesInSet);
  // A set that does not split within the limit is refused whole.
  if (!signatures) return false;
  for (std::string_view signature : *signatures) {
    if (MatchesDigest(digest, signature)) return true;
  }
  return false;
}

}  // namespace quillet
