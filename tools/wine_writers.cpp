/*
 * Lays out a small Wine-style prefix on disk: a registry text with the caller's values set into
 * one key, and a drive folder with its link. The registry text is built whole in memory before its
 * file is opened. The two public functions make the folders they need, so either can be called
 * first, and failures end in Fail, which turns an error code into an exception.
 */
#include "tools/wine_writers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/quillet_error.h"

namespace quillet {
namespace {

// The code is a parameter because building the message allocates, which could change errno.
[[noreturn]] void Fail(std::string_view action, const std::string& path, int error_code) {
  std::string message(action);
  message += " \"" + path + "\": ";
  message += std::strerror(error_code);
  throw QuilletError(message);
}

void MakeFolders(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) Fail("Cannot create folder", path, error.value());
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) Fail("Cannot create", path, errno);
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Saved before fclose, which can overwrite errno.
  int write_error = errno;
  // Buffered bytes may reach the system only here, so a full disk can first show up at the close;
  // an earlier fwrite error keeps its own code.
  if (std::fclose(file) != 0 && written) {
    written = false;
    write_error = errno;
  }
  if (!written) Fail("Cannot write", path, write_error);
}

// A registry string as Wine writes it between double quotes: backslash and quote
// escaped, control characters as C escapes or \x with four hex digits (so a following
// hex digit is never swallowed), everything else, UTF-8 included, as it is.
std::string EscapeRegistryText(std::string_view text) {
  std::string out;
  // Unsigned, or UTF-8 bytes from 0x80 up could turn negative and pass the c < 0x20 test.
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[8];
          // Byte 0x01 becomes \x0001: six characters and the terminator, within the eight bytes.
          std::snprintf(hex, sizeof hex, "\\x%04x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

}  // namespace

void WriteProductSettingsFile(const std::string& prefix,
                              const std::vector<std::pair<std::string, std::string>>& values) {
  MakeFolders(prefix);
  // Value lines belong to the header above them, so this text has to end with the header of the
  // data key.
  std::string text =
      "WINE REGISTRY Version 2\n"
      ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
      "\n"
      "#arch=win64\n"
      "\n"
      "[Control Panel\\\\Desktop] 1700000000\n"
      "#time=1da1b2c3d4e5f60\n"
      "\"FontSmoothing\"=\"2\"\n"
      "\"WheelScrollLines\"=dword:00000003\n"
      "\n"
      "[Software\\\\MarnholdLabs\\\\TobrinsQuillet] 1700000000\n"
      "#time=1da1b2c3d4e5f60\n"
      "\"Installed\"=dword:00000001\n"
      "\n"
      "[Software\\\\MarnholdLabs\\\\TobrinsQuillet\\\\data] 1700000000\n"
      "#time=1da1b2c3d4e5f60\n";
  // Order and duplicates are kept as given; a value C:\a is written as "C:\\a".
  for (const auto& [name, value] : values) {
    text += "\"" + EscapeRegistryText(name) + "\"=\"" + EscapeRegistryText(value) + "\"\n";
  }
  // This subkey has a regpath of its own: a reader that runs on past the data key picks up the
  // wrong path.
  text +=
      "\n"
      "[Software\\\\MarnholdLabs\\\\TobrinsQuillet\\\\data\\\\recent] 1700000000\n"
      "#time=1da1b2c3d4e5f60\n"
      "\"regpath\"=\"C:\\\\elsewhere\\\\other.exe\"\n"
      "\n"
      "[Software\\\\Wine\\\\Explorer] 1700000000\n"
      "#time=1da1b2c3d4e5f60\n"
      "\"Desktop\"=\"Default\"\n";
  WriteWholeFile(prefix + (prefix.ends_with('/') ? "" : "/") + "user.reg", text);
}

void MakeDriveC(const std::string& prefix) {
  std::string root = prefix + (prefix.ends_with('/') ? "" : "/");
  MakeFolders(root + "drive_c");
  MakeFolders(root + "dosdevices");
  std::string link = root + "dosdevices/c:";
  // Relative, as Wine makes it, so the prefix can be moved.
  if (symlink("../drive_c", link.c_str()) != 0) {
    // Kept before stat can change errno, so that Fail reports why symlink failed.
    int error = errno;
    // stat follows the link, so a dangling link or a plain file of that name still fails.
    struct stat info;
    // A second call on the same prefix finds the drive already there.
    if (!(error == EEXIST && stat(link.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
      Fail("Cannot create drive link", link, error);
    }
  }
}

}  // namespace quillet
