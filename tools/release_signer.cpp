/*
 * Loads one P-256 private key, then signs files with it, reading each in chunks of up to 1 MiB so
 * that memory use does not grow with file size. The constructor rejects an unsuitable key, so
 * WriteSignature uses key_ without checking it again. Each call makes its own digest context,
 * feeds it the whole input and only then creates the output, so a failed read or signing step
 * leaves the destination untouched.
 */
#include "tools/release_signer.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/quillet_error.h"
#include "tools/temporary_name.h"

namespace quillet {

namespace {

constexpr std::size_t kChunk = 1024 * 1024;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// An encrypted key is refused rather than asked for on the terminal: the publisher runs
// from scripts.
int NoPassphrase(char*, int, int, void*) { return -1; }

bool IsP256(EVP_PKEY* key) {
  char group[64] = {};
  std::size_t length = 0;
  // OpenSSL may report this curve under either of two names, so both are accepted; the type test
  // keeps other key kinds out of the group lookup.
  return EVP_PKEY_is_a(key, "EC") &&
         EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group),
                                        &length) == 1 &&
         (std::string_view(group, length) == "prime256v1" ||
          std::string_view(group, length) == "P-256");
}

}  // namespace

struct ReleaseSigner::Key {
  EVP_PKEY* pkey = nullptr;
  // Also runs when the constructor throws after loading a key, since key_ is already built by
  // then; freeing null does nothing.
  ~Key() { EVP_PKEY_free(pkey); }
};

ReleaseSigner::ReleaseSigner(const std::string& key_file) : key_(std::make_unique<Key>()) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_file(key_file.c_str(), "r"));
  if (!bio) ThrowIoError("Cannot open the signing key", key_file, errno);
  key_->pkey = PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr);
  if (key_->pkey == nullptr || !IsP256(key_->pkey)) {
    throw QuilletError("The signing key \"" + key_file +
                       "\" is not an unencrypted ECDSA P-256 private key in PEM form");
  }
}

ReleaseSigner::~ReleaseSigner() = default;

void ReleaseSigner::WriteSignature(const std::string& path, const std::string& destination) const {
  std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_->pkey) != 1) {
    throw QuilletError("Cannot sign \"" + path + "\": the signing key cannot be used");
  }
  {
    File in = File::Open(path, FileMode::kRead, "Cannot open");
    std::vector<char> buffer(kChunk);
    while (const std::size_t got = in.Read(buffer.data(), buffer.size())) {
      if (EVP_DigestSignUpdate(context.get(), buffer.data(), got) != 1) {
        throw QuilletError("Cannot sign \"" + path + "\"");
      }
    }
  }
  std::size_t size = 0;
  std::vector<unsigned char> signature;
  // With a null buffer this call only reports the largest possible size. If it fails, the vector
  // stays empty and the next test throws.
  if (EVP_DigestSignFinal(context.get(), nullptr, &size) == 1) signature.resize(size);
  if (signature.empty() || EVP_DigestSignFinal(context.get(), signature.data(), &size) != 1) {
    throw QuilletError("Cannot sign \"" + path + "\"");
  }
  // A DER signature varies in length: of 72 bytes reserved, perhaps 70 are written, and the unused
  // tail must not reach the file.
  signature.resize(size);

  const std::string temp = TemporaryNameFor(destination);
  File out = File::Open(temp, FileMode::kCreateNewShared, "Cannot create");
  try {
    out.Write(signature.data(), signature.size());
    out.Flush();
    out.Close();
    if (std::rename(temp.c_str(), destination.c_str()) != 0) {
      ThrowIoError("Cannot create", destination, errno);
    }
  } catch (...) {
    RemoveFile(temp);
    throw;
  }
}

}  // namespace quillet
