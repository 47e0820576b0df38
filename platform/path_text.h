#pragma once

// The parts of a native path, as text. On Windows both "\" and "/" separate folders (the
// system accepts either); elsewhere only "/" does.

#include <string>
#include <string_view>

namespace quillet {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

bool IsPathSeparator(char c);

// The folder part of `path` with its final separator; "" when the path has none.
std::string FolderOf(std::string_view path);

// The last component of `path`: what follows the last separator, the whole path without one.
std::string FileNameOf(std::string_view path);

// `folder` ending in a separator: kPathSeparator is appended unless it ends in one
// already. "" becomes the root, kPathSeparator alone.
std::string WithSeparator(std::string folder);

// The file name without its last extension: "quillet.exe" for ".../quillet.exe" gives
// "quillet"; a name without a dot stays whole.
std::string BaseNameOf(std::string_view path);

}  // namespace quillet
