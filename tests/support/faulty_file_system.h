#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace quillet::testing {

// The native file service, with any of its operations refused on demand and a hook that
// runs before each operation that changes files.
class FaultyFileSystem : public FileSystem {
 public:
  FaultyFileSystem() : real_(MakeNativeFileSystem()) {}

  // Operation names: "MoveFileTo", "BackUpFileTo", "ReplaceFileWith", "RemoveFileAt".
  std::set<std::string> refused;
  std::function<void(std::string_view operation)> before_change;
  std::vector<std::string> calls;

  bool FileExists(const std::string& path) override { return real_->FileExists(path); }
  bool MoveFileTo(const std::string& source, const std::string& destination) override {
    return Change("MoveFileTo", [&] { return real_->MoveFileTo(source, destination); });
  }
  bool BackUpFileTo(const std::string& source, const std::string& destination) override {
    return Change("BackUpFileTo", [&] { return real_->BackUpFileTo(source, destination); });
  }
  bool ReplaceFileWith(const std::string& target, const std::string& source) override {
    return Change("ReplaceFileWith", [&] { return real_->ReplaceFileWith(target, source); });
  }
  bool RemoveFileAt(const std::string& path) override {
    return Change("RemoveFileAt", [&] { return real_->RemoveFileAt(path); });
  }
  void EnsurePrivateFolder(const std::string& folder) override {
    real_->EnsurePrivateFolder(folder);
  }
  // Folders (as the command names them) where no file may be made.
  std::set<std::string> unwritable_folders;
  bool CanCreateFilesIn(const std::string& folder) override {
    calls.push_back("CanCreateFilesIn " + folder);
    return unwritable_folders.count(folder) == 0 && real_->CanCreateFilesIn(folder);
  }
  std::string CurrentFolder() override { return real_->CurrentFolder(); }
  bool SetCurrentFolder(const std::string& folder) override {
    return real_->SetCurrentFolder(folder);
  }

 private:
  template <typename Operation>
  bool Change(const std::string& name, Operation operation) {
    calls.push_back(name);
    if (before_change) before_change(name);
    if (refused.count(name) != 0) return false;
    return operation();
  }

  std::unique_ptr<FileSystem> real_;
};

}  // namespace quillet::testing
