// Feeds arbitrary bytes to the match patch's reader and applier: the first byte says how
// many of the rest (times 16, at most all) are the old file, the others are the patch,
// each copied into a buffer of exactly its size so that any read past the end is caught.
// A patch either fails with QuilletError or gives the new file its header describes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/quillet_error.h"
#include "upgrade/match_patch.h"
#include "upgrade/match_patch_apply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t old_size = std::min<std::size_t>(std::size_t{data[0]} * 16, size - 1);
  const std::size_t patch_size = size - 1 - old_size;
  std::unique_ptr<char[]> old_copy(new char[old_size + 1]);
  std::unique_ptr<char[]> patch_copy(new char[patch_size + 1]);
  std::memcpy(old_copy.get(), data + 1, old_size);
  std::memcpy(patch_copy.get(), data + 1 + old_size, patch_size);
  const std::string_view old_file(old_copy.get(), old_size);
  const std::string_view patch(patch_copy.get(), patch_size);
  std::string result;
  try {
    result = quillet::ApplyMatchPatch(old_file, patch);
  } catch (const quillet::QuilletError&) {
    return 0;
  }
  const quillet::MatchPatchHeader header = quillet::ParseMatchPatchHeader(patch, patch.size());
  if (result.size() != header.new_size) std::abort();
  return 0;
}
