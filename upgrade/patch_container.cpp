#include "upgrade/patch_container.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/quillet_error.h"
#include "upgrade/CRC.h"
#include "upgrade/stdio_file.h"

namespace quillet {

namespace {

constexpr std::size_t kCopyChunk = 1024 * 1024;

std::uintmax_t SizeOrThrow(const std::string& path) {
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) ThrowIoError("Cannot read the size of", path, error.value());
  return size;
}

std::uint32_t LittleEndian32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Byte-for-byte copy; the copy is created anew and removed again when it cannot be
// completed, so no half copy is left to be mistaken for a patch.
void CopyContainer(const std::string& source, const std::string& destination) {
  StdioFile in = OpenOrThrow(source, "rb", "Cannot open");
  StdioFile out = OpenOrThrow(destination, "wb", "Cannot create");
  auto fail = [&](std::string_view action, const std::string& path) {
    int error = errno;
    out.reset();
    std::remove(destination.c_str());
    ThrowIoError(action, path, error);
  };
  std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
  for (;;) {
    std::size_t got = std::fread(buffer.get(), 1, kCopyChunk, in.get());
    if (got > 0 && std::fwrite(buffer.get(), 1, got, out.get()) != got) {
      fail("Cannot write", destination);
    }
    if (got < kCopyChunk) {
      if (std::ferror(in.get())) fail("Cannot read", source);
      break;
    }
  }
  if (std::fclose(out.release()) != 0) {
    int error = errno;
    std::remove(destination.c_str());
    ThrowIoError("Cannot write", destination, error);
  }
}

}  // namespace

std::string PatchName(std::uint32_t crc) {
  // Appended piece by piece: GCC 12 at -O3 misreports "literal + temporary" (-Wrestrict).
  std::string name = "C";
  name += Crc32Hex(crc);
  name += ".ptc";
  return name;
}

PatchTrailer ReadPatchTrailer(const std::string& path) {
  // Opened for writing too, like the product files: a container that may only be read
  // fails here rather than later.
  StdioFile file = OpenOrThrow(path, "r+b", "Cannot open");
  std::uintmax_t size = SizeOrThrow(path);
  PatchTrailer trailer;
  if (size <= kTrailerSize) return trailer;

  std::array<unsigned char, kTrailerSize> bytes{};
  if (fseeko(file.get(), static_cast<off_t>(size - kTrailerSize), SEEK_SET) != 0) {
    ThrowIoError("Cannot read", path, errno);
  }
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    // A short read means the file shrank under us: as wrong as a read error.
    ThrowIoError("Cannot read", path, std::ferror(file.get()) ? errno : EIO);
  }
  trailer.header_word1 = LittleEndian32(&bytes[0]);
  trailer.header_word2 = LittleEndian32(&bytes[4]);
  trailer.NewFileCrc = LittleEndian32(&bytes[8]);
  trailer.FormatVersion = bytes[12];
  trailer.Signature = LittleEndian32(&bytes[13]);
  return trailer;
}

bool CheckPatch(const std::string& container_path, const std::string& work_folder,
                const ErrorDialog& show_error) {
  std::error_code error;
  if (!std::filesystem::exists(container_path, error)) {
    if (show_error) show_error("File does not exist [" + container_path + "]");
    return false;
  }
  const std::string body_path = work_folder + kPatchBodyName;
  CopyContainer(container_path, body_path);

  PatchTrailer trailer = ReadPatchTrailer(container_path);
  bool valid = trailer.FormatVersion == kPatchFormatVersion && trailer.Signature == kPatchSignature;
  if (!valid) return false;

  std::uintmax_t size = SizeOrThrow(body_path);
  std::filesystem::resize_file(body_path, size > kTrailerSize ? size - kTrailerSize : 0, error);
  if (error) ThrowIoError("Cannot cut", body_path, error.value());
  return true;
}

bool VerifyPatchedFile(const std::string& new_file, const std::string& container_path) {
  PatchTrailer trailer = ReadPatchTrailer(container_path);
  FileChecksum checksum = FileCrc32(new_file);
  // An unreadable new file is never the one the container promises, even when the
  // promised checksum happens to be 0.
  return checksum.ok && checksum.crc == trailer.NewFileCrc;
}

}  // namespace quillet
