#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/file_descriptor_posix.h"
#include "platform/product_settings_wine.h"
#include "platform/quillet_error.h"
#include "platform/wine_registry.h"

namespace quillet {
namespace {

constexpr std::string_view kProductKey = "Software\\MarnholdLabs\\TobrinsQuillet\\data";

// The whole file, read through a plain read-only descriptor: no lock is taken, so the
// product (or Wine, which rewrites the file by renaming a new copy into place) is never
// held up. nullopt when it cannot be read.
std::optional<std::string> ReadRegistryFile(const std::string& path) {
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) return std::nullopt;
  struct stat info;
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t count = read(file.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return text;
}

}  // namespace

WineProductSettings::WineProductSettings(std::string prefix_root)
    : prefix_root_(std::move(prefix_root)) {}

std::string WineProductSettings::ReadText(std::string_view value_name) {
  std::string path = prefix_root_;
  if (!path.empty() && !path.ends_with('/')) path += '/';
  path += "user.reg";
  // The product's key is opened with full access; where the user may only read the
  // hive, that open fails and the key counts as missing. (A process running as root
  // is allowed to write anything, so it always passes this check.)
  if (access(path.c_str(), R_OK | W_OK) != 0) return "";
  std::optional<std::string> text = ReadRegistryFile(path);
  if (!text) return "";
  std::optional<RegistryValue> value = FindRegistryValue(*text, kProductKey, value_name);
  if (!value) return "";
  if (!value->is_text) {
    throw QuilletError("The setting \"" + std::string(value_name) +
                       "\" is not stored as text (" + value->type_name + ")");
  }
  return value->text;
}

}  // namespace quillet
