#pragma once

#include <cstdio>
#include <memory>

namespace quillet {

struct StdioFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// An open stdio file, closed on every path. Where the close itself must be checked
// (after writing), release() it and fclose explicitly.
using StdioFile = std::unique_ptr<std::FILE, StdioFileCloser>;

}  // namespace quillet
