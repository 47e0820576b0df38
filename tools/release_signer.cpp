/*
 * Loads the private keys up front, then signs a file with all of them in one pass over its bytes.
 * The order of keys_ decides the output: the first entry's signature goes into the single file,
 * and the set joins them in that order. WriteSignatures finishes every signature in memory before
 * it writes one to disk.
 */
#include "tools/release_signer.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/quillet_error.h"
#include "platform/release_signature.h"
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

// Writes `bytes` at `destination` under a temporary name renamed into place; nothing is
// left behind on failure.
void WriteSignatureFile(const std::string& destination, std::string_view bytes) {
  const std::string temp = TemporaryNameFor(destination);
  // Opened before the try block: when creation fails there is no temporary file of this call to
  // remove.
  File out = File::Open(temp, FileMode::kCreateNewShared, "Cannot create");
  try {
    // An exception from any of these three calls skips the rename, so a file already at the
    // destination keeps its content.
    out.Write(bytes.data(), bytes.size());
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

bool IsP256(EVP_PKEY* key) {
  char group[64] = {};
  std::size_t length = 0;
  // The same curve goes by an OpenSSL name and a NIST name, so both are accepted. A group name too
  // long for the buffer makes the query fail, and the key is refused.
  return EVP_PKEY_is_a(key, "EC") &&
         EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group),
                                        &length) == 1 &&
         (std::string_view(group, length) == "prime256v1" ||
          std::string_view(group, length) == "P-256");
}

}  // namespace

struct ReleaseSigner::Key {
  std::string file;
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

ReleaseSigner::ReleaseSigner(const std::vector<std::string>& key_files) {
  if (key_files.empty()) throw QuilletError("No signing key was given");
  if (key_files.size() > ReleaseSignatures::kMaxSignaturesInSet) {
    throw QuilletError("At most " + std::to_string(ReleaseSignatures::kMaxSignaturesInSet) +
                       " signing keys sign one release");
  }
  for (const std::string& key_file : key_files) {
    auto key = std::make_unique<Key>();
    key->file = key_file;
    std::unique_ptr<BIO, BioFree> bio(BIO_new_file(key_file.c_str(), "r"));
    if (!bio) ThrowIoError("Cannot open the signing key", key_file, errno);
    // The callback's -1 makes an encrypted PEM yield null here, so it gets the same message as a
    // file with no key or one of another type.
    key->pkey = PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr);
    if (key->pkey == nullptr || !IsP256(key->pkey)) {
      throw QuilletError("The signing key \"" + key_file +
                         "\" is not an unencrypted ECDSA P-256 private key in PEM form");
    }
    // Compares key material, not paths, so a copy of a key under a second name is caught too.
    for (const std::unique_ptr<Key>& earlier : keys_) {
      if (EVP_PKEY_eq(earlier->pkey, key->pkey) == 1) {
        throw QuilletError("The signing keys \"" + earlier->file + "\" and \"" + key_file +
                           "\" are the same key");
      }
    }
    keys_.push_back(std::move(key));
  }
}

// Defined here because destroying keys_ needs the complete Key type, which the header only
// declares.
ReleaseSigner::~ReleaseSigner() = default;

std::vector<std::string> ReleaseSigner::WriteSignatures(const std::string& path,
                                                        const std::string& published) const {
  // One running digest per key, so that each piece read below feeds them all and the file need not
  // be read again for a second key.
  std::vector<std::unique_ptr<EVP_MD_CTX, MdContextFree>> contexts;
  for (const std::unique_ptr<Key>& key : keys_) {
    contexts.emplace_back(EVP_MD_CTX_new());
    if (!contexts.back() ||
        EVP_DigestSignInit(contexts.back().get(), nullptr, EVP_sha256(), nullptr, key->pkey) != 1) {
      throw QuilletError("Cannot sign \"" + path + "\": the signing key \"" + key->file +
                         "\" cannot be used");
    }
  }
  {
    File in = File::Open(path, FileMode::kRead, "Cannot open");
    std::vector<char> buffer(kChunk);
    while (const std::size_t got = in.Read(buffer.data(), buffer.size())) {
      for (const auto& context : contexts) {
        if (EVP_DigestSignUpdate(context.get(), buffer.data(), got) != 1) {
          throw QuilletError("Cannot sign \"" + path + "\"");
        }
      }
    }
  }
  std::vector<std::string> signatures;
  for (const auto& context : contexts) {
    std::size_t size = 0;
    std::string signature;
    // The call without a buffer gives only the largest possible size, 72 bytes for a P-256
    // signature in DER. The real one is often 70 or 71, so the string is cut to the size the
    // second call reports.
    if (EVP_DigestSignFinal(context.get(), nullptr, &size) == 1) signature.resize(size);
    if (signature.empty() ||
        EVP_DigestSignFinal(context.get(), reinterpret_cast<unsigned char*>(signature.data()),
                            &size) != 1) {
      throw QuilletError("Cannot sign \"" + path + "\"");
    }
    signature.resize(size);
    signatures.push_back(std::move(signature));
  }

  const std::string single = published + std::string(ReleaseSignatures::kSuffix);
  const std::string set = published + std::string(ReleaseSignatures::kSetSuffix);
  WriteSignatureFile(single, signatures.front());
  if (signatures.size() == 1) {
    RemoveFile(set);
    return {single};
  }
  std::string joined;
  // No separator is needed: each DER signature starts with its own length, which tells where the
  // next one begins.
  for (const std::string& signature : signatures) joined += signature;
  WriteSignatureFile(set, joined);
  return {single, set};
}

}  // namespace quillet
