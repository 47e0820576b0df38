#include "upgrade/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "tests/support/bounded_call.h"
#include "tests/support/random_bytes.h"
#include "tests/support/nonregular_files.h"
#include "tests/support/temp_dir.h"

namespace quillet {
namespace {

using testing::BoundedResult;
using testing::RandomBytes;
using testing::RunBounded;

using testing::TempDir;
using testing::WriteFileBytes;

std::uint32_t Zlib(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

TEST(Crc32, PublishedCheckValue) {
  EXPECT_EQ(Crc32Update(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32Update(0, "", 0), 0u);
}

TEST(Crc32, AgreesWithZlibInOnePieceAndInPieces) {
  for (std::size_t size : {1u, 15u, 16u, 63u, 64u, 1000u, 4096u, 100000u, 1048577u}) {
    std::string bytes = RandomBytes(size, static_cast<std::uint32_t>(size));
    EXPECT_EQ(Crc32Update(0, bytes.data(), size), Zlib(bytes)) << size;
    std::size_t cut = size / 3;
    std::uint32_t crc = Crc32Update(0, bytes.data(), cut);
    EXPECT_EQ(Crc32Update(crc, bytes.data() + cut, size - cut), Zlib(bytes)) << size;
  }
}

TEST(Crc32, CombinedPiecesGiveTheWholeChecksum) {
  const std::string bytes = RandomBytes(100000, 11);
  for (std::size_t cut : {0u, 1u, 3u, 4096u, 65537u, 99999u, 100000u}) {
    const std::uint32_t a = Crc32Update(0, bytes.data(), cut);
    const std::uint32_t b = Crc32Update(0, bytes.data() + cut, bytes.size() - cut);
    EXPECT_EQ(Crc32Combine(a, b, bytes.size() - cut), Zlib(bytes)) << cut;
  }
  // Lengths far past what a test can checksum, where the powers of x repeat.
  if constexpr (sizeof(z_off_t) >= 8) {
    for (std::uint64_t length : {512ull << 20, 5ull << 30, (1ull << 40) + 12345, ~0ull >> 2}) {
      EXPECT_EQ(Crc32Combine(0x12345678u, 0x9ABCDEF0u, length),
                crc32_combine(0x12345678u, 0x9ABCDEF0u, static_cast<z_off_t>(length)))
          << length;
    }
  }
}

// Files around the sizes they are read in, and around the cut between the halves that
// are read side by side, give the checksum of their whole content.
TEST(FileCrc32, WholeFileAgreesWithZlib) {
  TempDir dir;
  constexpr std::size_t kMiB = 1024 * 1024;
  for (std::size_t size :
       std::initializer_list<std::size_t>{1, 1024, 64 * 1024 - 1, 64 * 1024, 64 * 1024 + 1, kMiB,
                                          kMiB + 1, 2 * kMiB - 1, 2 * kMiB, 2 * kMiB + 1,
                                          3 * kMiB + 5, 5 * kMiB + 3}) {
    std::string bytes = RandomBytes(size, static_cast<std::uint32_t>(size) + 7);
    WriteFileBytes(dir.Join("file"), bytes);
    FileChecksum sum = FileCrc32(dir.Join("file"));
    EXPECT_TRUE(sum.ok) << size;
    EXPECT_EQ(sum.crc, Zlib(bytes)) << size;
  }
}

TEST(FileCrc32, EmptyAndUnreadableFilesGiveZero) {
  TempDir dir;
  WriteFileBytes(dir.Join("empty"), "");
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {dir.Join("empty"), true},
      {dir.Join("missing"), false},
      // A folder cannot be opened for reading and writing, even by an administrator.
      {dir.path(), false},
  };
  for (const Case& c : cases) {
    FileChecksum sum = FileCrc32(c.path);
    EXPECT_EQ(sum.ok, c.ok) << c.path;
    EXPECT_EQ(sum.crc, 0u) << c.path;
  }
}

// A pipe would block the open and a device would be read for ever: both are unreadable,
// and the answer comes at once.
TEST(FileCrc32, PipesAndDevicesAreUnreadableWithoutWaiting) {
  TempDir dir;
  for (const std::string& path : testing::MakeSpecialFiles(dir)) {
    EXPECT_EQ(RunBounded([&] {
                FileChecksum sum = FileCrc32(path);
                return !sum.ok && sum.crc == 0;
              }),
              BoundedResult::kTrue)
        << path;
  }
}

TEST(Crc32Hex, EightUppercaseDigits) {
  EXPECT_EQ(Crc32Hex(0), "00000000");
  EXPECT_EQ(Crc32Hex(0xCBF43926u), "CBF43926");
  EXPECT_EQ(Crc32Hex(0x00ABCDEFu), "00ABCDEF");
}

}  // namespace
}  // namespace quillet
