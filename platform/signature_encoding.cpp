#include "platform/signature_encoding.h"

#include <algorithm>
#include <cstddef>

#include "platform/quillet_error.h"

namespace quillet {

namespace {

constexpr std::string_view kPemBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kPemEnd = "-----END PUBLIC KEY-----";

// The DER wrapping of every uncompressed P-256 public key: the id-ecPublicKey and
// prime256v1 identifiers, then a bit string holding 04 ‖ X ‖ Y. DER has one encoding per
// value, so any other bytes are another kind of key.
constexpr std::uint8_t kP256KeyPrefix[] = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
    0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string DecodeBase64(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  int padding = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int value = Base64Value(c);
    if (value < 0 || padding > 0) throw QuilletError("A public key's PEM text is not base64");
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      out += static_cast<char>((bits >> 16) & 0xFF);
      out += static_cast<char>((bits >> 8) & 0xFF);
      out += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  // What is left is 2 or 3 characters that the padding completes to a group of four.
  if (count == 1 || (count == 0 && padding != 0) || (count != 0 && count + padding != 4)) {
    throw QuilletError("A public key's PEM text is not base64");
  }
  if (count == 2) out += static_cast<char>((bits >> 4) & 0xFF);
  if (count == 3) {
    out += static_cast<char>((bits >> 10) & 0xFF);
    out += static_cast<char>((bits >> 2) & 0xFF);
  }
  return out;
}

// Reads one positive DER integer at `der[at]` into the 32 bytes at `out`, advancing `at`.
bool ReadInteger(std::string_view der, std::size_t& at, std::uint8_t* out) {
  if (der.size() - at < 2 || static_cast<std::uint8_t>(der[at]) != 0x02) return false;
  const std::size_t length = static_cast<std::uint8_t>(der[at + 1]);
  at += 2;
  if (length == 0 || length > 33 || der.size() - at < length) return false;
  std::string_view value = der.substr(at, length);
  at += length;
  const auto first = static_cast<std::uint8_t>(value[0]);
  if (first & 0x80) return false;  // negative
  if (first == 0) {
    // A leading zero only where the next byte would read as negative without it.
    if (length == 1 || !(static_cast<std::uint8_t>(value[1]) & 0x80)) return false;
    value.remove_prefix(1);
  }
  if (value.size() > 32) return false;
  std::fill(out, out + 32, 0);
  std::copy(value.begin(), value.end(), out + (32 - value.size()));
  return std::any_of(out, out + 32, [](std::uint8_t b) { return b != 0; });
}

}  // namespace

std::vector<std::string> PemPublicKeys(std::string_view text) {
  std::vector<std::string> keys;
  for (std::size_t begin = text.find(kPemBegin); begin != std::string_view::npos;
       begin = text.find(kPemBegin, begin)) {
    begin += kPemBegin.size();
    const std::size_t end = text.find(kPemEnd, begin);
    if (end == std::string_view::npos) throw QuilletError("A public key's PEM block is not closed");
    const std::string_view body = text.substr(begin, end - begin);
    if (body.find("-----") != std::string_view::npos) {
      throw QuilletError("A public key's PEM block is not closed");
    }
    keys.push_back(DecodeBase64(body));
    begin = end + kPemEnd.size();
  }
  return keys;
}

std::optional<std::array<std::uint8_t, 64>> P256PublicKeyPoint(std::string_view der) {
  constexpr std::size_t kPrefixSize = sizeof(kP256KeyPrefix);
  if (der.size() != kPrefixSize + 64 ||
      !std::equal(kP256KeyPrefix, kP256KeyPrefix + kPrefixSize, der.begin(),
                  [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 64> point;
  std::copy(der.begin() + kPrefixSize, der.end(), point.begin());
  return point;
}

std::optional<std::array<std::uint8_t, 64>> P256SignatureRs(std::string_view der) {
  // A sequence whose one-byte length covers the rest exactly (two integers of at most 35
  // bytes each never need a longer length form).
  if (der.size() < 2 || static_cast<std::uint8_t>(der[0]) != 0x30 ||
      static_cast<std::uint8_t>(der[1]) != der.size() - 2) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 64> rs;
  std::size_t at = 2;
  if (!ReadInteger(der, at, rs.data()) || !ReadInteger(der, at, rs.data() + 32) ||
      at != der.size()) {
    return std::nullopt;
  }
  return rs;
}

std::optional<std::vector<std::string_view>> SplitSignatureSet(std::string_view set,
                                                               std::size_t max_signatures) {
  std::vector<std::string_view> signatures;
  std::size_t at = 0;
  while (at < set.size()) {
    if (set.size() - at < 2 || static_cast<std::uint8_t>(set[at]) != 0x30 ||
        static_cast<std::uint8_t>(set[at + 1]) >= 0x80 ||
        static_cast<std::uint8_t>(set[at + 1]) > set.size() - at - 2 ||
        signatures.size() == max_signatures) {
      return std::nullopt;
    }
    const std::size_t size = 2 + static_cast<std::uint8_t>(set[at + 1]);
    signatures.push_back(set.substr(at, size));
    at += size;
  }
  return signatures;
}

}  // namespace quillet
