#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace quillet {

struct StdioFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// An open stdio file, closed on every path. Where the close itself must be checked
// (after writing), release() it and fclose explicitly.
using StdioFile = std::unique_ptr<std::FILE, StdioFileCloser>;

// Opens `path` with fopen's `mode`, without stdio buffering (callers read and write in
// large blocks of their own). Throws QuilletError "<action> "<path>": <reason>" on failure.
StdioFile OpenOrThrow(const std::string& path, const char* mode, std::string_view action);

}  // namespace quillet
