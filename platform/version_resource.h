#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace quillet {

// The FileVersion text of a PE file's version resource, looked up under the first
// "\VarFileInfo\Translation" entry as "\StringFileInfo\<LLLLCCCC>\FileVersion".
// nullopt: no readable file or no version resource (the caller keeps its preset text).
// "": a resource without a translation entry or without that text.
std::optional<std::string> FileVersionString(const std::string& path);

// The same for a PE image already in memory; every offset is checked against `size`.
std::optional<std::string> FileVersionStringFromImage(const unsigned char* data, std::size_t size);

}  // namespace quillet
