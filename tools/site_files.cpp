/*
 * Helpers for writing, copying, describing and removing the files of a published site.
 * WriteByRename is the way to replace a file in one step: it hands a temporary name to the
 * caller's function and renames the result into place. The others work directly on the path they
 * are given, and the ones that use C streams save errno before closing, since fclose may change
 * it.
 */
#include "tools/site_files.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/quillet_error.h"
#include "platform/release_signature.h"
#include "tools/output_file.h"

namespace quillet {

namespace fs = std::filesystem;

void RefuseInputs(const std::string& path, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    // Compares the files and not the spelling of the paths, as far as SameFile can tell them
    // apart.
    if (SameFile(path, input)) throw QuilletError("Refusing to overwrite the input \"" + path + "\"");
  }
}

void WriteByRename(const std::string& path, const std::vector<std::string>& inputs,
                   const std::function<void(const std::string& temp)>& write_to) {
  RefuseInputs(path, inputs);
  // The temporary file lies in the same folder as the target, because rename cannot move a file
  // between file systems.
  std::string temp = path + ".tmp-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) ThrowIoError("Cannot create", path, errno);
  // A web server must be able to read what we publish: the usual permissions, not the
  // owner-only ones of a temporary file.
  mode_t mask = umask(0);
  // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the
  // file gets 0666 without those bits, which is 0644.
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  // write_to gets a name and not a descriptor, so it has to open the file itself.
  close(fd);
  try {
    write_to(temp);
    if (std::rename(temp.c_str(), path.c_str()) != 0) ThrowIoError("Cannot create", path, errno);
  } catch (...) {
    std::remove(temp.c_str());
    throw;
  }
}

ReleaseFile DescribeFile(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) ThrowIoError("Cannot read", path, error.value());
  return {static_cast<std::uint64_t>(size), Sha256OfFile(path)};
}

void CopyFileTo(const std::string& source, const std::string& destination) {
  std::error_code error;
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing, error);
  if (error) ThrowIoError("Cannot copy to", destination, error.value());
}

void WriteText(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) ThrowIoError("Cannot create", path, errno);
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  int error = errno;
  // Buffered bytes may reach the disk only on closing, so a full disk can show up here first. An
  // earlier write error keeps its own errno.
  if (std::fclose(file) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) ThrowIoError("Cannot write", path, error);
}

std::string ReadWholeFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) ThrowIoError("Cannot open", path, errno);
  std::string text;
  char buffer[65536];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, got);
  const int error = errno;
  // fread returns 0 both at the end and on an error, and only ferror tells them apart.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) ThrowIoError("Cannot read", path, error);
  return text;
}

void CheckReadableFile(const std::string& path, const std::string& what) {
  std::error_code error;
  if (!fs::exists(path, error)) throw QuilletError(what + " \"" + path + "\" does not exist");
  if (!fs::is_regular_file(path, error)) throw QuilletError(what + " \"" + path + "\" is not a file");
  // Opening the file is the real test of read permission, which the checks above do not cover.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) ThrowIoError("Cannot open", path, errno);
  std::fclose(file);
}

void RemovePublished(const std::string& path) {
  // The empty suffix is the file itself. Removing a name that does not exist is no error, so
  // missing companions are passed over.
  for (const char* suffix : {"", ".gz", ".zst", ".sig", ".sigs"}) {
    std::error_code error;
    fs::remove(path + suffix, error);
    if (error) ThrowIoError("Cannot remove", path + suffix, error.value());
  }
}

}  // namespace quillet
