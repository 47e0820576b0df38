#pragma once

#include <memory>
#include <string>

namespace quillet {

// Signs published files with the maker's private key: `<file>.sig` beside each, ECDSA
// P-256 over SHA-256 in DER, exactly what `openssl dgst -sha256 -sign KEY -out <file>.sig
// <file>` writes, so the updater and the openssl command each accept the other's.
class ReleaseSigner {
 public:
  // Reads the PEM private key in `key_file`. Throws QuilletError naming the file when it
  // cannot be read or holds anything but an ECDSA P-256 private key; no message ever
  // shows the key itself.
  explicit ReleaseSigner(const std::string& key_file);
  ~ReleaseSigner();
  ReleaseSigner(const ReleaseSigner&) = delete;
  ReleaseSigner& operator=(const ReleaseSigner&) = delete;

  // Writes `destination`, the signature of the file at `path` (published as `path` +
  // ".sig"), under a temporary name renamed into place; nothing is left behind on
  // failure. The file is read in pieces. Throws QuilletError naming the file.
  void WriteSignature(const std::string& path, const std::string& destination) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
};

}  // namespace quillet
