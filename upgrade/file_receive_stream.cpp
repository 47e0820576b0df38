/*
 * Stores a received body through a sparse writer and counts the bytes taken. A QuilletError while
 * writing or restarting sets a flag that refuses all further bytes. Closing folds that flag into
 * the result it keeps for later calls.
 */
#include "upgrade/file_receive_stream.h"

#include <utility>

#include "platform/quillet_error.h"

namespace quillet {

FileReceiveStream::FileReceiveStream(std::string path)
    : path_(std::move(path)), file_(File::Open(path_, FileMode::kCreateNew, "Cannot create file")) {
  writer_.emplace(*file_);
}

FileReceiveStream::FileReceiveStream(std::string path, Continue)
    : path_(std::move(path)), file_(File::Open(path_, FileMode::kReadWrite, "Cannot open")) {
  // Integer division rounds down: with two and a half blocks on disk, receiving goes on at two, so
  // the next byte written must be the body's byte at size().
  size_ = file_->size() / SparseWriter::kBlock * SparseWriter::kBlock;
  file_->Truncate(size_);
  file_->Seek(size_);
  writer_.emplace(*file_, size_);
}

bool FileReceiveStream::Write(const char* data, std::size_t size) {
  if (!file_ || write_failed_) return false;
  try {
    writer_->Write(data, size);
    size_ += size;
  } catch (const QuilletError&) {
    // The client ends the transfer as failed; Close() reports it.
    write_failed_ = true;
  }
  return !write_failed_;
}

bool FileReceiveStream::Restart() {
  if (!file_ || write_failed_) return false;
  try {
    file_->Truncate(0);
    file_->Seek(0);
    // The writer's own count and the block it holds belong to the body given up.
    writer_.emplace(*file_);
    size_ = 0;
  } catch (const QuilletError&) {
    write_failed_ = true;
  }
  return !write_failed_;
}

bool FileReceiveStream::Close() {
  if (file_) {
    bool closed = true;
    try {
      // After a failed write the writer is not finished, but the file is still closed.
      if (!write_failed_) writer_->Finish();
      file_->Close();
    } catch (const QuilletError&) {
      closed = false;
    }
    writer_.reset();
    file_.reset();
    closed_ok_ = closed && !write_failed_;
  }
  return closed_ok_;
}

}  // namespace quillet
