#pragma once

// The two pieces of signature checking that each system's crypto library provides, behind
// one face: SHA-256 fed in pieces, and an ECDSA P-256 verification of a digest.
// ReleaseSignatures builds on them; release_signature_openssl.cpp (Linux) and
// release_signature_bcrypt.cpp (Windows) implement them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace quillet {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, std::size_t size);
  // The digest of everything fed so far; the object is spent afterwards.
  Sha256Digest Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A trusted P-256 public key. Throws QuilletError when the system refuses the key.
class P256PublicKey {
 public:
  // `der` is the DER form of a PEM public key that P256PublicKeyPoint accepts.
  explicit P256PublicKey(std::string_view der);
  ~P256PublicKey();
  P256PublicKey(P256PublicKey&&) noexcept;
  P256PublicKey& operator=(P256PublicKey&&) noexcept;

  // True when `signature`, in the DER form that P256SignatureRs accepts, is this key's
  // signature over `digest`.
  bool Verifies(const Sha256Digest& digest, std::string_view signature) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillet
