/*
 * Gathers small writes in a memory buffer before they reach the file, which keeps its first name
 * until Commit() renames it and is deleted by the destructor if that never succeeds.
 */
#include "tools/output_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/quillet_error.h"

namespace quillet {
namespace {

constexpr std::size_t kStreamBuffer = 1024 * 1024;

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path) {
  file_.emplace(File::Open(path_, FileMode::kCreateNewShared, "Cannot create"));
  buffer_.reserve(kStreamBuffer);
}

OutputFile::~OutputFile() {
  if (!committed_) {
    file_.reset();
    RemoveFile(path_);
  }
}

void OutputFile::Write(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  // Draining first keeps the bytes in order when a large block then bypasses the buffer. With
  // 1,000,000 bytes held, a write of 100,000 drains, since 1,100,000 exceeds 1,048,576.
  if (buffer_.size() + size > kStreamBuffer) Drain();
  if (size >= kStreamBuffer) {
    file_->Write(bytes, size);
  } else {
    buffer_.insert(buffer_.end(), bytes, bytes + size);
  }
}

void OutputFile::Commit(const std::string& destination) {
  Drain();
  file_->Close();
  if (std::rename(path_.c_str(), destination.c_str()) != 0) {
    ThrowIoError("Cannot create", destination, errno);
  }
  // Set only after the rename, so that a failure above still has the destructor delete the file.
  committed_ = true;
}

void OutputFile::Drain() {
  if (!buffer_.empty()) file_->Write(buffer_.data(), buffer_.size());
  buffer_.clear();
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace quillet
