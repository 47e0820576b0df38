#pragma once

#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/http_client.h"
#include "platform/sparse_writer.h"

namespace quillet {

// A receive stream into a new file, stored sparse: zero blocks become holes (see
// SparseWriter). Owns the open file and closes it at the latest when it goes away.
class FileReceiveStream : public ReceiveStream {
 public:
  // Creates `path` for the user alone. Anything already at that name, a link included,
  // makes it fail: the caller removes a stale file first, so that a planted link cannot
  // send the download elsewhere. Throws QuilletError "Cannot create file" naming `path`
  // and the system's reason (missing or read-only folder, a folder of that name...).
  explicit FileReceiveStream(std::string path);
  // Goes on receiving into the file a download left at `path` (ours, in the private work
  // folder), from the last whole block it holds: what a killed run was writing may end
  // in a block only partly stored. Throws QuilletError "Cannot open" naming `path`.
  struct Continue {};
  FileReceiveStream(std::string path, Continue);
  FileReceiveStream(const FileReceiveStream&) = delete;
  FileReceiveStream& operator=(const FileReceiveStream&) = delete;

  bool Write(const char* data, std::size_t size) override;

  // Empties the file to receive a body anew. False when it could not (the stream then
  // takes nothing more).
  bool Restart();

  // Closes the file. False when a write or the close failed, so that a transfer the
  // client saw as complete still counts as failed when the bytes did not all reach the
  // file. Later calls return the first result.
  bool Close();

  // A write failed (a full disk): nothing more can be stored, whatever the server sends.
  bool write_failed() const { return write_failed_; }

  const std::string& path() const { return path_; }
  // The bytes stored so far.
  std::uint64_t size() const { return size_; }

 private:
  std::string path_;
  std::optional<File> file_;
  std::optional<SparseWriter> writer_;
  std::uint64_t size_ = 0;
  bool write_failed_ = false;
  bool closed_ok_ = false;
};

}  // namespace quillet
