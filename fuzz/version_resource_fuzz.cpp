// Feeds arbitrary bytes to the PE version-resource reader. The input is copied into a
// buffer of exactly its size so that any read past the end is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/version_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<unsigned char[]> copy(new unsigned char[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(copy.get(), data, size);
  auto version = quillet::FileVersionStringFromImage(copy.get(), size);
  // The text comes from inside the file as UTF-16, so it can never be longer than
  // about one and a half times the file.
  if (version && version->size() > size * 2) std::abort();
  return 0;
}
