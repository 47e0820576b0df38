#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <liblnk.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/shortcuts.h"
#include "platform/text_compare.h"

namespace quillet {
namespace {

// DOS attribute bits, as Wine keeps them in the "user.DOSATTRIB" extended attribute.
constexpr std::uint32_t kHiddenAttribute = 0x2;
constexpr std::uint32_t kSystemAttribute = 0x4;

// The DOS attributes of `path` (following a symbolic link, as Windows sees its target).
// Wine writes hex text such as "0x22"; Samba-style values add a NUL and a binary record
// after that text. Only the leading hex text is read; anything else counts as no
// attributes.
std::uint32_t DosAttributes(const std::string& path) {
  char value[256];
  ssize_t length = getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value);
  if (length < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) return 0;
  std::uint32_t attributes = 0;
  std::from_chars(value + 2, value + length, attributes, 16);
  return attributes;
}

using FolderId = std::pair<dev_t, ino_t>;

// One search: what it looks for, where it may go and where it has been.
struct Search {
  std::string_view file_name;
  // The searched folder with every link resolved, ending in the separator.
  std::string root;
  const std::function<void()>& pump;
  std::vector<std::string>& found;
  std::set<FolderId> visited;
};

// The path with every link resolved; empty when it cannot be resolved.
std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

// True when `path` is a link whose target lies outside `root` (which ends in the
// separator). A link in the Start Menu can lead anywhere, "/" included.
bool LeadsOutside(const std::string& path, const std::string& root) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return true;
  if (!S_ISLNK(info.st_mode)) return false;
  const std::string target = RealPath(path);
  return target.empty() || !(target + "/").starts_with(root);
}

void SearchFolder(const std::string& folder, Search& search) {
  struct stat folder_info;
  if (stat(folder.c_str(), &folder_info) != 0 || !S_ISDIR(folder_info.st_mode)) return;
  if (!search.visited.insert({folder_info.st_dev, folder_info.st_ino}).second) return;
  search.pump();

  std::vector<std::string> subfolders;
  {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return;
    while (dirent* entry = readdir(dir.get())) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string path = folder + entry->d_name;
      struct stat info;
      if (stat(path.c_str(), &info) != 0) continue;  // dangling link, vanished entry
      if (S_ISDIR(info.st_mode)) {
        if (name.front() == '.') continue;
        if (DosAttributes(path) & (kHiddenAttribute | kSystemAttribute)) continue;
        if (LeadsOutside(path, search.root)) continue;
        subfolders.push_back(path + "/");
      } else if (S_ISREG(info.st_mode) && EqualsIgnoringAsciiCase(name, search.file_name)) {
        // Hidden, read-only and archive files match; system files do not. Devices and
        // pipes are never shortcuts.
        if (DosAttributes(path) & kSystemAttribute) continue;
        search.found.push_back(std::move(path));
      }
    }
  }
  for (const std::string& subfolder : subfolders) SearchFolder(subfolder, search);
}

struct LnkFileCloser {
  void operator()(liblnk_file_t* file) const {
    liblnk_file_close(file, nullptr);
    liblnk_file_free(&file, nullptr);
  }
};

// Frees a liblnk error record when a call leaves one behind.
class LnkError {
 public:
  LnkError() = default;
  ~LnkError() {
    if (error_ != nullptr) liblnk_error_free(&error_);
  }
  LnkError(const LnkError&) = delete;
  LnkError& operator=(const LnkError&) = delete;
  liblnk_error_t** get() {
    if (error_ != nullptr) liblnk_error_free(&error_);
    return &error_;
  }

 private:
  liblnk_error_t* error_ = nullptr;
};

std::size_t CodePointCount(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xc0) != 0x80;
  return count;
}

class PosixShortcuts : public Shortcuts {
 public:
  void FindShortcuts(const std::string& folder, std::string_view file_name,
                     std::vector<std::string>& found,
                     const std::function<void()>& pump) override;
  std::optional<std::string> ResolveShortcut(const std::string& shortcut_path) override;
};

}  // namespace

std::unique_ptr<Shortcuts> MakeNativeShortcuts() { return std::make_unique<PosixShortcuts>(); }

void PosixShortcuts::FindShortcuts(const std::string& folder, std::string_view file_name,
                                   std::vector<std::string>& found,
                                   const std::function<void()>& pump) {
  if (folder.empty()) return;
  std::string root = RealPath(folder);
  if (root.empty()) return;
  if (root.back() != '/') root += '/';
  std::string start = folder;
  if (start.back() != '/') start += '/';
  Search search{file_name, std::move(root), pump, found, {}};
  SearchFolder(start, search);
}

std::optional<std::string> PosixShortcuts::ResolveShortcut(const std::string& shortcut_path) {
  // A shortcut's target fits the 260-character buffer of the shell's link object. A
  // longer one is refused rather than cut short: a cut path names a different file.
  constexpr std::size_t kMaxTargetLength = 259;

  struct stat info;
  if (stat(shortcut_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;

  LnkError error;
  liblnk_file_t* raw_file = nullptr;
  if (liblnk_file_initialize(&raw_file, error.get()) != 1) return std::nullopt;
  std::unique_ptr<liblnk_file_t, LnkFileCloser> file(raw_file);
  if (liblnk_file_open(file.get(), shortcut_path.c_str(), LIBLNK_OPEN_READ, error.get()) != 1) {
    liblnk_file_free(&raw_file, nullptr);
    file.release();
    return std::nullopt;
  }

  size_t size = 0;
  if (liblnk_file_get_utf8_local_path_size(file.get(), &size, error.get()) != 1 || size <= 1) {
    return std::nullopt;
  }
  std::string path(size, '\0');
  if (liblnk_file_get_utf8_local_path(file.get(), reinterpret_cast<uint8_t*>(path.data()), size,
                                      error.get()) != 1) {
    return std::nullopt;
  }
  path.resize(path.find('\0') == std::string::npos ? path.size() : path.find('\0'));
  if (path.empty() || CodePointCount(path) > kMaxTargetLength) return std::nullopt;
  return path;
}

}  // namespace quillet
