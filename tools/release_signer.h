#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quillet {

// Signs published files with the maker's private keys: `<file>.sig` beside each, ECDSA
// P-256 over SHA-256 in DER, exactly what `openssl dgst -sha256 -sign KEY -out <file>.sig
// <file>` writes, so the updater and the openssl command each accept the other's. With
// several keys (while the maker moves to a new one), `.sig` is the first key's and the
// signature set `<file>.sigs` holds every key's, in the order given, the first included
// (see platform/release_signature.h).
class ReleaseSigner {
 public:
  // Reads the PEM private key in each of `key_files`. Throws QuilletError naming the file
  // when it cannot be read or holds anything but an ECDSA P-256 private key, when two
  // files hold the same key, and when there are none or more than a signature set
  // holds; no message ever shows a key itself.
  explicit ReleaseSigner(const std::vector<std::string>& key_files);
  ~ReleaseSigner();
  ReleaseSigner(const ReleaseSigner&) = delete;
  ReleaseSigner& operator=(const ReleaseSigner&) = delete;

  // Signs the file at `path`, published as `published` (the same file, or its content
  // under a temporary name until it is renamed into place): writes `published` + ".sig"
  // and, with several keys, `published` + ".sigs"; with one key, a set that an earlier
  // publication left there is removed, since it vouches for other bytes. Each is written
  // under a temporary name renamed into place; nothing is left behind on failure. The
  // file is read once, in pieces. Returns the files written. Throws QuilletError naming
  // the file.
  std::vector<std::string> WriteSignatures(const std::string& path,
                                           const std::string& published) const;

 private:
  struct Key;
  std::vector<std::unique_ptr<Key>> keys_;
};

}  // namespace quillet
