#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace quillet {

// Version resources of the product's executables.
class VersionResources {
 public:
  virtual ~VersionResources() = default;

  // The FileVersion text of a PE file's version resource, looked up under the first
  // "\VarFileInfo\Translation" entry as "\StringFileInfo\<LLLLCCCC>\FileVersion".
  // nullopt: no readable file or no version resource (the caller keeps its preset text).
  // "": a resource without a translation entry or without that text.
  virtual std::optional<std::string> FileVersionString(const std::string& path) = 0;
};

// The file read by this program's own bounded PE reader.
std::unique_ptr<VersionResources> MakeNativeVersionResources();

// The same lookup for a PE image already in memory; every offset is checked against
// `size`. The same answer on every platform.
std::optional<std::string> FileVersionStringFromImage(const unsigned char* data, std::size_t size);

}  // namespace quillet
