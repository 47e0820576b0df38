#include "tools/precompressed.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/quillet_error.h"
#include "tools/temporary_name.h"

namespace quillet {
namespace {

constexpr std::size_t kChunk = 1024 * 1024;
// High enough to approach the best ratio on container bodies (mostly zeros), low enough
// that a release of several hundred MiB compresses in seconds.
constexpr int kZstdLevel = 19;
// Past this size a file is compressed at lower levels: on the bytes of a real program
// (a whole new file, a container of a release compiled again) zstd 12 is about ten times
// as fast as 19 for 2 to 11 % more bytes, and gzip 6 two to three times as fast as 9 for
// under 0.5 % more; a match patch, mostly zeros, comes out the same. At the top levels a
// 256 MiB release took most of an hour of processor time.
constexpr std::uintmax_t kLargeFileFrom = 64 * 1024 * 1024;
constexpr int kLargeFileZstdLevel = 12;
constexpr int kLargeFileGzipLevel = 6;
// At that level one core compresses a few MiB a second: a large file is cut into jobs
// (several times the 8 MiB window each, so the ratio barely changes) that worker threads
// compress side by side. Each worker holds about 100 MiB of tables, hence the cap.
constexpr std::uintmax_t kParallelZstdFrom = 16 * 1024 * 1024;
constexpr unsigned kMaxZstdWorkers = 8;

// Feeds `source` to `compress` chunk by chunk (`last` on the final call); `compress`
// writes its output through `emit`.
using Emit = std::function<void(const char* data, std::size_t size)>;
using Compressor = std::function<void(const char* data, std::size_t size, bool last, const Emit& emit)>;

void CompressTo(const std::string& source, const std::string& destination, const Compressor& compress) {
  File in = File::Open(source, FileMode::kRead, "Cannot open");
  // Written under a temporary name and renamed into place, readable by the web server
  // like every other published file.
  const std::string temp = TemporaryNameFor(destination);
  File out = File::Open(temp, FileMode::kCreateNewShared, "Cannot create");
  try {
    const Emit emit = [&](const char* data, std::size_t size) { out.Write(data, size); };
    std::vector<char> buffer(kChunk);
    for (;;) {
      const std::size_t got = in.Read(buffer.data(), buffer.size());
      const bool last = got < buffer.size();
      compress(buffer.data(), got, last, emit);
      if (last) break;
    }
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

// The file's size, or 0 when it cannot be told (the compression then reports the error).
std::uintmax_t SizeOf(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

void WriteGzip(const std::string& path) {
  const int level = SizeOf(path) >= kLargeFileFrom ? kLargeFileGzipLevel : Z_BEST_COMPRESSION;
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw QuilletError("Cannot start gzip compression for \"" + path + "\"");
  }
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, deflateEnd);
  std::vector<char> out(kChunk);
  CompressTo(path, path + ".gz", [&](const char* data, std::size_t size, bool last, const Emit& emit) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = static_cast<uInt>(size);
    int result = Z_OK;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      result = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      if (result == Z_STREAM_ERROR) throw QuilletError("gzip compression failed for \"" + path + "\"");
      emit(out.data(), out.size() - stream.avail_out);
    } while (stream.avail_out == 0 || (last && result != Z_STREAM_END));
  });
}

void WriteZstd(const std::string& path) {
  const std::uintmax_t size = SizeOf(path);
  const int level = size >= kLargeFileFrom ? kLargeFileZstdLevel : kZstdLevel;
  std::unique_ptr<ZSTD_CCtx, std::size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!context || ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1))) {
    throw QuilletError("Cannot start zstd compression for \"" + path + "\"");
  }
  if (size >= kParallelZstdFrom) {
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxZstdWorkers);
    // A library built without threads refuses, and the one thread does all the work.
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_nbWorkers, static_cast<int>(workers));
  }
  std::vector<char> out(ZSTD_CStreamOutSize());
  CompressTo(path, path + ".zst", [&](const char* data, std::size_t size, bool last, const Emit& emit) {
    ZSTD_inBuffer input{data, size, 0};
    const ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
    for (;;) {
      ZSTD_outBuffer output{out.data(), out.size(), 0};
      const std::size_t remaining = ZSTD_compressStream2(context.get(), &output, &input, mode);
      if (ZSTD_isError(remaining)) throw QuilletError("zstd compression failed for \"" + path + "\"");
      emit(out.data(), output.pos);
      if (last ? remaining == 0 : input.pos == input.size) break;
    }
  });
}

}  // namespace

void WritePrecompressedCopies(const std::string& path) {
  try {
    // gzip has no threads of its own: it runs beside zstd's, where a thread can be had.
    std::exception_ptr gzip_error;
    std::thread gzip;
    try {
      gzip = std::thread([&path, &gzip_error] {
        try {
          WriteGzip(path);
        } catch (...) {
          gzip_error = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      WriteGzip(path);
    }
    std::exception_ptr zstd_error;
    try {
      WriteZstd(path);
    } catch (...) {
      zstd_error = std::current_exception();
    }
    if (gzip.joinable()) gzip.join();
    if (gzip_error) std::rethrow_exception(gzip_error);
    if (zstd_error) std::rethrow_exception(zstd_error);
  } catch (...) {
    // A copy left from an earlier release would be served in place of the new file.
    std::remove((path + ".gz").c_str());
    std::remove((path + ".zst").c_str());
    throw;
  }
}

}  // namespace quillet
