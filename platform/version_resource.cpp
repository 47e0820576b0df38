#include "platform/version_resource.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/text_compare.h"
#include "platform/utf16.h"

namespace quillet {
namespace {

constexpr std::uint16_t kPe32Magic = 0x10b;
constexpr std::uint16_t kPe32PlusMagic = 0x20b;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::uint32_t kVersionResourceType = 16;  // RT_VERSION
constexpr std::uint32_t kSubdirectoryBit = 0x80000000u;

// Bounds-checked little-endian reads from the image.
class Image {
 public:
  Image(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t size() const { return size_; }

  bool Fits(std::size_t offset, std::size_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  bool U16(std::size_t offset, std::uint16_t& value) const {
    if (!Fits(offset, 2)) return false;
    value = static_cast<std::uint16_t>(data_[offset] | (data_[offset + 1] << 8));
    return true;
  }
  bool U32(std::size_t offset, std::uint32_t& value) const {
    if (!Fits(offset, 4)) return false;
    value = static_cast<std::uint32_t>(data_[offset]) |
            (static_cast<std::uint32_t>(data_[offset + 1]) << 8) |
            (static_cast<std::uint32_t>(data_[offset + 2]) << 16) |
            (static_cast<std::uint32_t>(data_[offset + 3]) << 24);
    return true;
  }
  const unsigned char* At(std::size_t offset) const { return data_ + offset; }

 private:
  const unsigned char* data_;
  std::size_t size_;
};

struct Section {
  std::uint32_t virtual_address;
  std::uint32_t virtual_size;
  std::uint32_t raw_size;
  std::uint32_t raw_offset;
};

// The parts of the PE headers the resource lookup needs.
class PeFile {
 public:
  explicit PeFile(Image image) : image_(image) {}

  // False when the headers are not those of a PE32 or PE32+ image.
  bool Parse() {
    std::uint16_t mz = 0;
    std::uint32_t pe_offset = 0;
    if (!image_.U16(0, mz) || mz != 0x5a4d || !image_.U32(0x3c, pe_offset)) return false;
    std::uint32_t signature = 0;
    if (!image_.U32(pe_offset, signature) || signature != 0x00004550) return false;
    std::size_t coff = static_cast<std::size_t>(pe_offset) + 4;
    std::uint16_t section_count = 0;
    std::uint16_t optional_size = 0;
    if (!image_.U16(coff + 2, section_count) || !image_.U16(coff + 16, optional_size)) {
      return false;
    }
    std::size_t optional = coff + 20;
    std::uint16_t magic = 0;
    if (!image_.U16(optional, magic)) return false;
    std::size_t count_offset;
    if (magic == kPe32Magic) {
      count_offset = optional + 92;
    } else if (magic == kPe32PlusMagic) {
      count_offset = optional + 108;
    } else {
      return false;
    }
    std::uint32_t directory_count = 0;
    if (!image_.U32(count_offset, directory_count)) return false;
    std::size_t directory = count_offset + 4 + 8 * kResourceDirectoryIndex;
    // The resource entry has to be present and lie inside the optional header.
    if (directory_count > kResourceDirectoryIndex &&
        directory + 8 <= optional + optional_size) {
      if (!image_.U32(directory, resource_rva_) || !image_.U32(directory + 4, resource_size_)) {
        return false;
      }
    }
    std::size_t table = optional + optional_size;
    if (!image_.Fits(table, std::size_t{section_count} * 40)) return false;
    sections_.reserve(section_count);
    for (std::size_t i = 0; i < section_count; ++i) {
      std::size_t header = table + i * 40;
      Section section;
      image_.U32(header + 8, section.virtual_size);
      image_.U32(header + 12, section.virtual_address);
      image_.U32(header + 16, section.raw_size);
      image_.U32(header + 20, section.raw_offset);
      sections_.push_back(section);
    }
    return true;
  }

  std::uint32_t resource_rva() const { return resource_rva_; }
  std::uint32_t resource_size() const { return resource_size_; }

  // The file offset of `rva` and how many bytes from there lie in the same section's
  // file data (and in the file); false when the address has no bytes in the file.
  bool Locate(std::uint64_t rva, std::size_t& offset, std::size_t& available) const {
    for (const Section& section : sections_) {
      if (rva < section.virtual_address) continue;
      std::uint64_t delta = rva - section.virtual_address;
      std::uint64_t extent = section.raw_size;
      if (section.virtual_size != 0 && section.virtual_size < extent) {
        extent = section.virtual_size;
      }
      if (delta >= extent) continue;
      std::uint64_t file_offset = std::uint64_t{section.raw_offset} + delta;
      if (file_offset >= image_.size()) return false;
      offset = static_cast<std::size_t>(file_offset);
      available = static_cast<std::size_t>(
          std::min<std::uint64_t>(extent - delta, image_.size() - file_offset));
      return true;
    }
    return false;
  }

  const Image& image() const { return image_; }

 private:
  Image image_;
  std::vector<Section> sections_;
  std::uint32_t resource_rva_ = 0;
  std::uint32_t resource_size_ = 0;
};

// One entry of a resource directory table.
struct DirectoryEntry {
  std::uint32_t name;
  std::uint32_t target;
};

// The entries of the resource directory at `offset` (relative to the resource root),
// named ones first as they are stored. False when the table does not fit.
bool ReadDirectory(const PeFile& pe, std::uint32_t offset, std::vector<DirectoryEntry>& entries) {
  std::size_t at = 0;
  std::size_t available = 0;
  if (!pe.Locate(std::uint64_t{pe.resource_rva()} + offset, at, available) || available < 16) {
    return false;
  }
  std::uint16_t named = 0;
  std::uint16_t ids = 0;
  pe.image().U16(at + 12, named);
  pe.image().U16(at + 14, ids);
  std::size_t count = std::size_t{named} + ids;
  if (16 + count * 8 > available) return false;
  entries.clear();
  for (std::size_t i = 0; i < count; ++i) {
    DirectoryEntry entry;
    pe.image().U32(at + 16 + i * 8, entry.name);
    pe.image().U32(at + 20 + i * 8, entry.target);
    entries.push_back(entry);
  }
  return true;
}

// A block of the version resource: wLength, wValueLength, wType, key, value, children.
struct Block {
  std::size_t end = 0;          // offset just past the block
  std::u16string key;
  std::size_t value = 0;        // offset of the value
  std::size_t value_bytes = 0;  // its length in bytes, within the block
  std::size_t children = 0;     // offset of the first child
};

constexpr std::size_t Align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// Reads the block at `offset` of `info`, which must end by `limit`. False when the block
// is too short for its own header or runs past `limit`.
bool ReadBlock(const Image& info, std::size_t offset, std::size_t limit, Block& block) {
  std::uint16_t length = 0;
  std::uint16_t value_length = 0;
  std::uint16_t type = 0;
  if (!info.U16(offset, length) || !info.U16(offset + 2, value_length) ||
      !info.U16(offset + 4, type)) {
    return false;
  }
  if (length < 6 || offset + length > limit) return false;
  block.end = offset + length;
  block.key.clear();
  std::size_t at = offset + 6;
  for (;;) {
    std::uint16_t unit = 0;
    if (at + 2 > block.end || !info.U16(at, unit)) return false;
    at += 2;
    if (unit == 0) break;
    block.key.push_back(static_cast<char16_t>(unit));
  }
  block.value = Align4(at);
  // Text values count their length in characters, binary ones in bytes.
  std::size_t bytes = type == 1 ? std::size_t{value_length} * 2 : value_length;
  if (block.value > block.end) {
    block.value = block.end;
    bytes = 0;
  }
  block.value_bytes = std::min(bytes, block.end - block.value);
  block.children = Align4(block.value + block.value_bytes);
  return true;
}

// The first child of `parent` whose key equals `key` without regard to case, as the
// system's lookup compares them.
bool FindChild(const Image& info, const Block& parent, std::string_view key, Block& child) {
  // Every child takes at least 8 bytes, which bounds the walk by the block's size.
  for (std::size_t at = parent.children; at + 6 <= parent.end;) {
    if (!ReadBlock(info, at, parent.end, child)) return false;
    if (EqualsIgnoringAsciiCase(std::u16string_view(child.key), key)) return true;
    at = Align4(child.end);
  }
  return false;
}

// The FileVersion text of a VS_VERSIONINFO resource held in `info`.
std::string FileVersionFromInfo(const Image& info) {
  Block root;
  if (!ReadBlock(info, 0, info.size(), root)) return "";

  Block var_file_info;
  Block translation;
  if (!FindChild(info, root, "VarFileInfo", var_file_info) ||
      !FindChild(info, var_file_info, "Translation", translation) ||
      translation.value_bytes < 4) {
    return "";
  }
  std::uint16_t language = 0;
  std::uint16_t code_page = 0;
  info.U16(translation.value, language);
  info.U16(translation.value + 2, code_page);
  char table_name[9];
  std::snprintf(table_name, sizeof table_name, "%04X%04X", language, code_page);

  Block string_file_info;
  Block table;
  Block file_version;
  if (!FindChild(info, root, "StringFileInfo", string_file_info) ||
      !FindChild(info, string_file_info, table_name, table) ||
      !FindChild(info, table, "FileVersion", file_version) || file_version.value_bytes == 0) {
    return "";
  }
  // The text runs to its NUL, and never past its own block.
  std::u16string text;
  for (std::size_t at = file_version.value; at + 2 <= file_version.end; at += 2) {
    std::uint16_t unit = 0;
    info.U16(at, unit);
    if (unit == 0) break;
    text.push_back(static_cast<char16_t>(unit));
  }
  return Utf16ToUtf8(text);
}

}  // namespace

std::optional<std::string> FileVersionStringFromImage(const unsigned char* data, std::size_t size) {
  PeFile pe(Image(data, size));
  if (!pe.Parse() || pe.resource_rva() == 0) return std::nullopt;

  // Root → type RT_VERSION → its first name → that name's first language → data.
  std::vector<DirectoryEntry> entries;
  if (!ReadDirectory(pe, 0, entries)) return std::nullopt;
  const DirectoryEntry* type = nullptr;
  for (const DirectoryEntry& entry : entries) {
    if (entry.name == kVersionResourceType) {
      type = &entry;
      break;
    }
  }
  if (type == nullptr || !(type->target & kSubdirectoryBit)) return std::nullopt;
  if (!ReadDirectory(pe, type->target & ~kSubdirectoryBit, entries) || entries.empty() ||
      !(entries.front().target & kSubdirectoryBit)) {
    return std::nullopt;
  }
  if (!ReadDirectory(pe, entries.front().target & ~kSubdirectoryBit, entries) ||
      entries.empty() || (entries.front().target & kSubdirectoryBit)) {
    return std::nullopt;
  }

  std::size_t data_entry = 0;
  std::size_t available = 0;
  if (!pe.Locate(std::uint64_t{pe.resource_rva()} + entries.front().target, data_entry,
                 available) ||
      available < 16) {
    return std::nullopt;
  }
  std::uint32_t info_rva = 0;
  std::uint32_t info_size = 0;
  pe.image().U32(data_entry, info_rva);
  pe.image().U32(data_entry + 4, info_size);
  std::size_t info_offset = 0;
  if (!pe.Locate(info_rva, info_offset, available) || info_size > available) return std::nullopt;
  // From here on the resource exists: whatever is wrong inside it reads as empty text.
  return FileVersionFromInfo(Image(pe.image().At(info_offset), info_size));
}

}  // namespace quillet
