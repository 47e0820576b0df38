// Feeds arbitrary bytes to the readers of signatures and keys: the DER signature a server
// sends beside a release file, and (as text) the PEM keys and their DER content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/quillet_error.h"
#include "platform/signature_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Strict DER has one encoding per value: what is accepted is at most 72 bytes, a
  // sequence, and each half non-zero.
  if (const auto rs = quillet::P256SignatureRs(bytes)) {
    if (size > 72 || size < 8 || data[0] != 0x30) std::abort();
    bool r_zero = true, s_zero = true;
    for (int i = 0; i < 32; ++i) {
      r_zero = r_zero && (*rs)[i] == 0;
      s_zero = s_zero && (*rs)[32 + i] == 0;
    }
    if (r_zero || s_zero) std::abort();
  }
  if (quillet::P256PublicKeyPoint(bytes) && size != 91) std::abort();

  try {
    for (const std::string& der : quillet::PemPublicKeys(bytes)) {
      // Four base64 characters make at most three bytes.
      if (der.size() > size) std::abort();
      quillet::P256PublicKeyPoint(der);
    }
  } catch (const quillet::QuilletError&) {
    // Malformed PEM text: the build refuses it, which is expected here.
  }
  return 0;
}
