#pragma once

// The encodings a release signature travels in, read without any crypto library: PEM
// public keys as the build names them, a P-256 key inside its DER wrapping, and the DER
// signature that `openssl dgst -sign` writes. Windows verifies the raw forms (X‖Y of the
// key, r‖s of the signature); reading them here, the same way for both builds, makes both
// accept exactly the same keys and signatures.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The DER content of every "PUBLIC KEY" PEM block in `text`, in order; text outside the
// blocks is ignored. Throws QuilletError for a block that is not closed or whose base64 is
// malformed.
std::vector<std::string> PemPublicKeys(std::string_view text);

// The X and Y coordinates (32 bytes each) of an ECDSA P-256 public key in the DER form
// of a PEM public key (an uncompressed point). Nullopt for anything else.
std::optional<std::array<std::uint8_t, 64>> P256PublicKeyPoint(std::string_view der);

// r and s (32 bytes each, big-endian) of a P-256 ECDSA signature in strict DER: a
// sequence of two positive integers, each in its shortest form, nothing after it.
// Nullopt for anything else, including r or s of zero or wider than 32 bytes.
std::optional<std::array<std::uint8_t, 64>> P256SignatureRs(std::string_view der);

// The signatures of a signature set: DER signatures one after another, each a sequence
// with a one-byte length (as every P-256 signature is), exactly what `cat` of their `.sig`
// files writes. Each is returned as it stands, for P256SignatureRs to judge. Nullopt when
// the text does not divide into such sequences or holds more than `max_signatures`.
std::optional<std::vector<std::string_view>> SplitSignatureSet(std::string_view set,
                                                               std::size_t max_signatures);

}  // namespace quillet
