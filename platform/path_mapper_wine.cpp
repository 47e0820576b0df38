#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/home_folder_posix.h"
#include "platform/path_mapper_wine.h"
#include "platform/path_text.h"
#include "platform/text_compare.h"
#include "platform/wine_registry.h"

namespace quillet {
namespace {

constexpr std::string_view kDefaultStartMenu = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu";
constexpr std::string_view kShellFoldersKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Appends the components of `path` to `components`, with "." dropped and ".." taking
// away the one before it, as Windows normalises a path before it looks at the disk: ".."
// never climbs above the starting point (the drive root). `kept` ends up as the number
// of the original components that are still there.
void AppendComponents(std::vector<std::string>& components, std::string_view path,
                      std::size_t& kept) {
  kept = components.size();
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = pos;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::string_view part = path.substr(pos, end - pos);
    if (part == "..") {
      if (!components.empty()) components.pop_back();
      if (components.size() < kept) kept = components.size();
    } else if (!part.empty() && part != ".") {
      components.emplace_back(part);
    }
    pos = end + 1;
  }
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// The entry of `folder` whose name equals `name` without regard to case; nullopt when
// there is none (or the folder cannot be listed). Several such entries: the first one
// listed wins, as with Wine.
std::optional<std::string> FindIgnoringCase(const std::string& folder, const std::string& name) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return std::nullopt;
  while (dirent* entry = readdir(dir.get())) {
    if (EqualsIgnoringAsciiCase(entry->d_name, name)) return std::string(entry->d_name);
  }
  return std::nullopt;
}

// `base` (native, no trailing separator unless it is "/") with `components` appended,
// each in the case found on disk; from the first component that does not exist on, the
// rest keeps the case it was given.
std::string Resolve(std::string base, const std::vector<std::string>& components,
                    bool trailing_separator) {
  bool searching = true;
  for (const std::string& component : components) {
    std::string folder = WithSeparator(base);
    std::string name = component;
    if (searching && !Exists(folder + component)) {
      std::optional<std::string> match = FindIgnoringCase(folder, component);
      if (match) {
        name = *match;
      } else {
        searching = false;
      }
    }
    base = folder + name;
  }
  if (trailing_separator) base = WithSeparator(base);
  return base;
}

std::optional<std::string> CurrentFolder() {
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  if (!cwd) return std::nullopt;
  return std::string(cwd.get());
}

}  // namespace

WinePathMapper::WinePathMapper(std::string prefix_root) : prefix_root_(std::move(prefix_root)) {}

std::optional<std::string> WinePathMapper::ToNativePath(std::string_view path) {
  if (path.empty()) return std::nullopt;
  if (path.front() == '/') return std::string(path);
  // UNC names ("\\server\share") and device names ("\\?\", "\\.\") reach no file here.
  if (path.front() == '\\') return std::nullopt;
  bool trailing_separator = IsSeparator(path.back());

  if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') {
    // A drive: its root is where the prefix's drive link leads. "C:name" (relative to the
    // drive's current folder, which this process does not have) is taken from the root.
    char letter = static_cast<char>(path[0] | 0x20);
    std::string link = WithSeparator(prefix_root_) + "dosdevices/" + letter + ":";
    std::unique_ptr<char, decltype(&std::free)> root(realpath(link.c_str(), nullptr), &std::free);
    struct stat info;
    if (!root || stat(root.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    std::vector<std::string> components;
    std::size_t kept = 0;
    AppendComponents(components, path.substr(2), kept);
    if (components.empty()) return WithSeparator(root.get());
    return Resolve(root.get(), components, trailing_separator);
  }

  // A bare or relative name: below the current folder, which is native already.
  std::optional<std::string> current = CurrentFolder();
  if (!current) return std::nullopt;
  std::vector<std::string> components;
  std::size_t kept = 0;
  AppendComponents(components, *current, kept);
  AppendComponents(components, path, kept);
  // Only the part below the current folder needs its case looked up; the folder itself
  // is spelled as the system gave it.
  std::string base = "/";
  for (std::size_t i = 0; i < kept; ++i) base = WithSeparator(base) + components[i];
  components.erase(components.begin(), components.begin() + static_cast<std::ptrdiff_t>(kept));
  return Resolve(base, components, trailing_separator);
}

std::string WinePathMapper::CommonStartMenuFolder() {
  std::string dos_folder(kDefaultStartMenu);
  std::string system_reg = WithSeparator(prefix_root_) + "system.reg";
  if (FILE* file = std::fopen(system_reg.c_str(), "rb")) {
    std::string text;
    char buffer[65536];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
    bool complete = !std::ferror(file);
    std::fclose(file);
    if (complete) {
      std::optional<RegistryValue> value =
          FindRegistryValue(text, kShellFoldersKey, "Common Start Menu");
      if (value && value->is_text && !value->text.empty()) dos_folder = value->text;
    }
  }
  std::optional<std::string> folder = ToNativePath(dos_folder);
  if (!folder && dos_folder != kDefaultStartMenu) folder = ToNativePath(kDefaultStartMenu);
  // Without a drive C the folder simply does not exist; searching it finds nothing.
  if (!folder) folder = WithSeparator(prefix_root_) + "drive_c/ProgramData/Microsoft/Windows/Start Menu";
  return WithSeparator(*folder);
}

std::string WinePrefixRoot() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix != nullptr && *prefix != '\0') {
    std::string root(prefix);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
  }
  return HomeFolder() + "/.wine";
}

std::string TempFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return WithSeparator(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp");
}

}  // namespace quillet
