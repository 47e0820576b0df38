// SHA-256 and ECDSA P-256 verification through OpenSSL's libcrypto. The file is hashed
// once and the digest checked against each trusted key, so trusting a second key during
// a rotation does not read a container twice.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "platform/quillet_error.h"
#include "platform/signature_check.h"

namespace quillet {

namespace {

struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

}  // namespace

struct Sha256::State {
  // EVP_MD_CTX_new returns null when allocation fails; the Sha256 constructor tests for that
  // before using the context.
  std::unique_ptr<EVP_MD_CTX, MdContextFree> context{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1) {
    throw QuilletError("Cannot check a signature: SHA-256 is not available");
  }
}

// Defaulted here, where State is a complete type, so that its members can be destroyed.
Sha256::~Sha256() = default;

void Sha256::Update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(state_->context.get(), data, size) != 1) {
    throw QuilletError("Cannot check a signature: SHA-256 failed");
  }
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest;
  unsigned int size = 0;
  // Finalizing ends the context: no Update or second Finish may follow, since only the constructor
  // initializes it. The size must come back as the full digest length.
  if (EVP_DigestFinal_ex(state_->context.get(), digest.data(), &size) != 1 ||
      size != digest.size()) {
    throw QuilletError("Cannot check a signature: SHA-256 failed");
  }
  return digest;
}

struct P256PublicKey::State {
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
};

P256PublicKey::P256PublicKey(std::string_view der) : state_(std::make_unique<State>()) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_PUBKEY advances the pointer it is given, so it gets the local `bytes`. It parses any
  // supported key type; the P-256 check is made by the ReleaseSignatures constructor.
  state_->key.reset(d2i_PUBKEY(nullptr, &bytes, static_cast<long>(der.size())));
  if (!state_->key) throw QuilletError("A trusted release key is not a valid public key");
}

P256PublicKey::~P256PublicKey() = default;
P256PublicKey::P256PublicKey(P256PublicKey&&) noexcept = default;
P256PublicKey& P256PublicKey::operator=(P256PublicKey&&) noexcept = default;

bool P256PublicKey::Verifies(const Sha256Digest& digest, std::string_view signature) const {
  // A new context for each call keeps the operation's state out of the key, which stays unchanged.
  std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(
      EVP_PKEY_CTX_new(state_->key.get(), nullptr));
  // The input is already hashed; naming SHA-256 only tells OpenSSL which digest it is, and nothing
  // is hashed again. EVP_PKEY_verify gives 1 for a match, 0 for a mismatch and a negative value
  // for an error, so comparing with 1 turns errors into false as well.
  return context && EVP_PKEY_verify_init(context.get()) == 1 &&
         EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) == 1 &&
         EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), digest.data(), digest.size()) == 1;
}

}  // namespace quillet
