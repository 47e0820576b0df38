// SHA-256 and ECDSA P-256 verification through Windows' own crypto (BCrypt), so the
// program carries no crypto library. BCrypt takes the key as X ‖ Y and the signature as
// r ‖ s, which signature_encoding reads out of their DER forms. The file is hashed once
// and the digest checked against each trusted key.
//
// BCrypt is loaded at run time from System32 (platform/system_library_win32.h), never
// imported: on a Windows where it is not a KnownDLL the loader would look for it beside
// the .exe first.

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/quillet_error.h"
#include "platform/signature_check.h"
#include "platform/signature_encoding.h"
#include "platform/system_library_win32.h"

namespace quillet {

namespace {

// The BCrypt functions the checks call, found in System32's bcrypt.dll.
struct BCrypt {
  BCrypt() {
    SystemLibrary library(L"bcrypt.dll");
    library.Find(BCryptCloseAlgorithmProvider, "BCryptCloseAlgorithmProvider");
    library.Find(BCryptCreateHash, "BCryptCreateHash");
    library.Find(BCryptDestroyHash, "BCryptDestroyHash");
    library.Find(BCryptDestroyKey, "BCryptDestroyKey");
    library.Find(BCryptFinishHash, "BCryptFinishHash");
    library.Find(BCryptHashData, "BCryptHashData");
    library.Find(BCryptImportKeyPair, "BCryptImportKeyPair");
    library.Find(BCryptOpenAlgorithmProvider, "BCryptOpenAlgorithmProvider");
    library.Find(BCryptVerifySignature, "BCryptVerifySignature");
    loaded = library.loaded();
  }

  decltype(&::BCryptCloseAlgorithmProvider) BCryptCloseAlgorithmProvider = nullptr;
  decltype(&::BCryptCreateHash) BCryptCreateHash = nullptr;
  decltype(&::BCryptDestroyHash) BCryptDestroyHash = nullptr;
  decltype(&::BCryptDestroyKey) BCryptDestroyKey = nullptr;
  decltype(&::BCryptFinishHash) BCryptFinishHash = nullptr;
  decltype(&::BCryptHashData) BCryptHashData = nullptr;
  decltype(&::BCryptImportKeyPair) BCryptImportKeyPair = nullptr;
  decltype(&::BCryptOpenAlgorithmProvider) BCryptOpenAlgorithmProvider = nullptr;
  decltype(&::BCryptVerifySignature) BCryptVerifySignature = nullptr;
  bool loaded = false;
};

// Loaded once for the process, on first use (from any thread); every handle comes from a
// provider, which is only opened when the library was found.
const BCrypt& Api() {
  static const BCrypt api;
  return api;
}

bool Succeeded(NTSTATUS status) { return status >= 0; }

// An algorithm provider, closed when it goes away.
class Provider {
 public:
  explicit Provider(const wchar_t* algorithm) {
    if (!Api().loaded ||
        !Succeeded(Api().BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, 0))) {
      throw QuilletError("Cannot check a signature: the system's crypto provider is missing");
    }
  }
  ~Provider() { Api().BCryptCloseAlgorithmProvider(handle_, 0); }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

}  // namespace

struct Sha256::State {
  Provider provider{BCRYPT_SHA256_ALGORITHM};
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) Api().BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!Succeeded(Api().BCryptCreateHash(state_->provider.get(), &state_->hash, nullptr, 0,
                                        nullptr, 0, 0))) {
    throw QuilletError("Cannot check a signature: SHA-256 is not available");
  }
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, std::size_t size) {
  // BCrypt takes at most 4 GiB per call.
  const auto* bytes = static_cast<const UCHAR*>(data);
  while (size > 0) {
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    if (!Succeeded(Api().BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), piece, 0))) {
      throw QuilletError("Cannot check a signature: SHA-256 failed");
    }
    bytes += piece;
    size -= piece;
  }
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest;
  if (!Succeeded(Api().BCryptFinishHash(state_->hash, digest.data(), digest.size(), 0))) {
    throw QuilletError("Cannot check a signature: SHA-256 failed");
  }
  return digest;
}

struct P256PublicKey::State {
  Provider provider{BCRYPT_ECDSA_P256_ALGORITHM};
  BCRYPT_KEY_HANDLE key = nullptr;
  ~State() {
    if (key != nullptr) Api().BCryptDestroyKey(key);
  }
};

P256PublicKey::P256PublicKey(std::string_view der) : state_(std::make_unique<State>()) {
  const std::optional<std::array<std::uint8_t, 64>> point = P256PublicKeyPoint(der);
  if (!point) throw QuilletError("A trusted release key is not an ECDSA P-256 public key");
  // ECCPUBLIC_BLOB: the header, then X and Y.
  std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + point->size());
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(blob.data(), &header, sizeof(header));
  std::memcpy(blob.data() + sizeof(header), point->data(), point->size());
  if (!Succeeded(Api().BCryptImportKeyPair(state_->provider.get(), nullptr,
                                           BCRYPT_ECCPUBLIC_BLOB, &state_->key, blob.data(),
                                           static_cast<ULONG>(blob.size()), 0))) {
    throw QuilletError("A trusted release key is not a valid public key");
  }
}

P256PublicKey::~P256PublicKey() = default;
P256PublicKey::P256PublicKey(P256PublicKey&&) noexcept = default;
P256PublicKey& P256PublicKey::operator=(P256PublicKey&&) noexcept = default;

bool P256PublicKey::Verifies(const Sha256Digest& digest, std::string_view signature) const {
  std::optional<std::array<std::uint8_t, 64>> rs = P256SignatureRs(signature);
  if (!rs) return false;
  Sha256Digest hashed = digest;
  // Anything else (STATUS_INVALID_SIGNATURE above all) is a signature that does not match.
  return Succeeded(Api().BCryptVerifySignature(state_->key, nullptr, hashed.data(),
                                               hashed.size(), rs->data(), rs->size(), 0));
}

}  // namespace quillet
