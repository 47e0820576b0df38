/*
 * Checks the compressed copies that WritePrecompressedCopies puts beside a file by expanding them
 * with zlib and zstd and comparing the result with the original bytes. One test runs through sizes
 * from empty to just above 64 MiB; the other names a missing source and expects an error with its
 * path and no copies, not even stale ones.
 */
#include "tools/precompressed.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>
#include <zstd.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/quillet_error.h"
#include "tests/support/temp_dir.h"

namespace quillet {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

std::string Gunzip(const std::string& data) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib accept a gzip wrapper and nothing else, so a bare zlib
  // stream fails the test.
  EXPECT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
  std::string out;
  char buffer[65536];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  int result = Z_OK;
  // A whole stream ends the loop with Z_STREAM_END. Truncated input ends it too, since inflate
  // returns Z_BUF_ERROR once it can make no progress.
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  } while (result == Z_OK);
  EXPECT_EQ(result, Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the gzip stream";
  inflateEnd(&stream);
  return out;
}

std::string Unzstd(const std::string& data) {
  // The size serves just as a check of the frame header; a frame that doesn't state its size
  // passes.
  const unsigned long long size = ZSTD_getFrameContentSize(data.data(), data.size());
  std::string out;
  if (size == ZSTD_CONTENTSIZE_ERROR) {
    ADD_FAILURE() << "not a zstd frame";
    return out;
  }
  ZSTD_DCtx* context = ZSTD_createDCtx();
  ZSTD_inBuffer input{data.data(), data.size(), 0};
  char buffer[65536];
  std::size_t result = 1;
  while (input.pos < input.size) {
    ZSTD_outBuffer output{buffer, sizeof buffer, 0};
    result = ZSTD_decompressStream(context, &output, &input);
    if (ZSTD_isError(result)) break;
    out.append(buffer, output.pos);
  }
  // ZSTD_decompressStream returns 0 when a frame is fully decoded and flushed, so a cut-off frame
  // leaves another value here.
  EXPECT_EQ(result, 0u) << "incomplete zstd frame";
  ZSTD_freeDCtx(context);
  return out;
}

TEST(PrecompressedTest, CopiesDecompressToTheFileWhateverItsSize) {
  TempDir dir;
  std::mt19937 random(3);
  // Sizes around the compressor's 1 MiB reading chunk, one that zstd's worker threads
  // compress in several jobs, one compressed at the lower levels of large files, and a
  // body that is mostly zeros.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1} << 20, (std::size_t{1} << 20) + 1,
                           std::size_t{3} << 20, (std::size_t{40} << 20) + 3, (std::size_t{64} << 20) + 5}) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; i += 997) content[i] = static_cast<char>(random());
    // The last digit of the size keeps the names apart: the seven sizes end in 0, 1, 6, 7, 8, 3
    // and 9.
    const std::string path = dir.Join("C0000000" + std::to_string(size % 10) + ".ptc");
    WriteFileBytes(path, content);
    WritePrecompressedCopies(path);
    EXPECT_EQ(Gunzip(ReadFileBytes(path + ".gz")), content) << size;
    EXPECT_EQ(Unzstd(ReadFileBytes(path + ".zst")), content) << size;
    EXPECT_EQ(ReadFileBytes(path), content) << "the published file itself is left alone";
  }
}

TEST(PrecompressedTest, AFailureLeavesNoCopyBehind) {
  TempDir dir;
  const std::string path = dir.Join("help.chm");
  // Copies of an earlier release lie beside the file; then the file cannot be read.
  WriteFileBytes(path + ".gz", "stale");
  WriteFileBytes(path + ".zst", "stale");
  try {
    WritePrecompressedCopies(path);
    ADD_FAILURE() << "a missing file was compressed";
  } catch (const QuilletError& error) {
    EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
  }
  EXPECT_FALSE(std::filesystem::exists(path + ".gz"));
  EXPECT_FALSE(std::filesystem::exists(path + ".zst"));
  // The folder must be empty, which also catches a temporary file under some other name.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
}

}  // namespace
}  // namespace quillet
