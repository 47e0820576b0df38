#include "tools/windows_file_bytes.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace quillet {
namespace {

void PutU16(std::string& out, std::size_t offset, std::uint16_t value) {
  out[offset] = static_cast<char>(value & 0xff);
  out[offset + 1] = static_cast<char>(value >> 8);
}

void PutU32(std::string& out, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

void AppendU16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

void AppendU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void PadTo(std::string& out, std::size_t alignment) {
  while (out.size() % alignment != 0) out.push_back('\0');
}

// UTF-8 to UTF-16 code units; a malformed byte stands for itself (Latin-1), which keeps
// the writer total for test input.
std::u16string Utf16(std::string_view text) {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t code = c;
    std::size_t length = 1;
    if (c >= 0xc2 && c <= 0xdf) length = 2, code = c & 0x1f;
    else if (c >= 0xe0 && c <= 0xef) length = 3, code = c & 0x0f;
    else if (c >= 0xf0 && c <= 0xf4) length = 4, code = c & 0x07;
    bool valid = length == 1 || i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) valid = false;
      code = (code << 6) | (next & 0x3f);
    }
    if (!valid) {
      code = c;
      length = 1;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xd800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + (code & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return out;
}

void AppendUtf16z(std::string& out, std::u16string_view text) {
  for (char16_t unit : text) AppendU16(out, static_cast<std::uint16_t>(unit));
  AppendU16(out, 0);
}

// One version-resource block: wLength, wValueLength, wType, key, padding, value,
// padding, children. `value_length` is in words for text values and bytes otherwise.
std::string VersionBlock(std::u16string_view key, std::uint16_t type, std::string_view value,
                         std::uint16_t value_length, std::string_view children) {
  std::string block(6, '\0');
  AppendUtf16z(block, key);
  PadTo(block, 4);
  block += value;
  if (!children.empty()) {
    PadTo(block, 4);
    block += children;
  }
  PutU16(block, 0, static_cast<std::uint16_t>(block.size()));
  PutU16(block, 2, value_length);
  PutU16(block, 4, type);
  return block;
}

// "a.b.c.d" as the two DWORDs of the fixed file info; missing or unreadable parts are 0.
std::pair<std::uint32_t, std::uint32_t> FixedVersion(std::string_view text) {
  std::uint16_t parts[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4 && !text.empty(); ++i) {
    std::from_chars(text.data(), text.data() + text.size(), parts[i]);
    std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return {(std::uint32_t{parts[0]} << 16) | parts[1], (std::uint32_t{parts[2]} << 16) | parts[3]};
}

std::string VersionInfo(std::string_view file_version) {
  constexpr std::uint16_t kLanguage = 0x0409;  // U.S. English
  constexpr std::uint16_t kCodePage = 0x04b0;  // Unicode

  std::string fixed;
  auto [version_ms, version_ls] = FixedVersion(file_version);
  AppendU32(fixed, 0xfeef04bd);  // signature
  AppendU32(fixed, 0x00010000);  // structure version
  AppendU32(fixed, version_ms);  // file version
  AppendU32(fixed, version_ls);
  AppendU32(fixed, version_ms);  // product version
  AppendU32(fixed, version_ls);
  AppendU32(fixed, 0x3f);        // flags mask
  AppendU32(fixed, 0);           // flags
  AppendU32(fixed, 0x40004);     // VOS_NT_WINDOWS32
  AppendU32(fixed, 1);           // VFT_APP
  AppendU32(fixed, 0);           // subtype
  AppendU32(fixed, 0);           // date
  AppendU32(fixed, 0);

  std::u16string text = Utf16(file_version);
  std::string text_value;
  AppendUtf16z(text_value, text);
  std::string file_version_block = VersionBlock(u"FileVersion", 1, text_value,
                                                static_cast<std::uint16_t>(text.size() + 1), {});
  std::string table = VersionBlock(u"040904B0", 1, {}, 0, file_version_block);
  std::string string_file_info = VersionBlock(u"StringFileInfo", 1, {}, 0, table);

  std::string translation;
  AppendU16(translation, kLanguage);
  AppendU16(translation, kCodePage);
  std::string var = VersionBlock(u"Translation", 0, translation, 4, {});
  std::string var_file_info = VersionBlock(u"VarFileInfo", 1, {}, 0, var);

  std::string children = string_file_info;
  PadTo(children, 4);
  children += var_file_info;
  return VersionBlock(u"VS_VERSION_INFO", 0, fixed, static_cast<std::uint16_t>(fixed.size()),
                      children);
}

// A resource directory table with `entries` ID entries; each entry is (id, offset)
// where the offset already carries the subdirectory bit when it points to one.
void AppendResourceDirectory(std::string& out,
                             std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> entries) {
  AppendU32(out, 0);  // characteristics
  AppendU32(out, 0);  // time stamp
  AppendU32(out, 0);  // major, minor version
  AppendU16(out, 0);  // named entries
  AppendU16(out, static_cast<std::uint16_t>(entries.size()));
  for (auto [id, offset] : entries) {
    AppendU32(out, id);
    AppendU32(out, offset);
  }
}

// The .rsrc section's content for a section placed at `section_rva`.
std::string ResourceSection(const std::optional<std::string>& file_version,
                            std::uint32_t section_rva) {
  std::string out;
  if (!file_version) {
    AppendResourceDirectory(out, {});
    return out;
  }
  constexpr std::uint32_t kSubdirectory = 0x80000000u;
  constexpr std::uint32_t kDirectorySize = 16 + 8;  // one entry each
  AppendResourceDirectory(out, {{16, kSubdirectory | kDirectorySize}});             // RT_VERSION
  AppendResourceDirectory(out, {{1, kSubdirectory | (2 * kDirectorySize)}});        // ID 1
  AppendResourceDirectory(out, {{0x0409, 3 * kDirectorySize}});                     // language
  std::string info = VersionInfo(*file_version);
  std::uint32_t data_offset = 3 * kDirectorySize + 16;
  AppendU32(out, section_rva + data_offset);
  AppendU32(out, static_cast<std::uint32_t>(info.size()));
  AppendU32(out, 0);  // code page
  AppendU32(out, 0);  // reserved
  out += info;
  return out;
}

}  // namespace

std::string MakeShortcutBytes(std::string_view dos_target) {
  bool wide = false;
  for (unsigned char c : dos_target) wide = wide || c >= 0x80;

  // Shell link header.
  std::string out(0x4c, '\0');
  PutU32(out, 0, 0x4c);
  static constexpr unsigned char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                   0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  std::memcpy(out.data() + 4, kLinkClsid, sizeof kLinkClsid);
  PutU32(out, 0x14, 0x02 | 0x80);  // HasLinkInfo | IsUnicode
  PutU32(out, 0x18, 0x20);         // FILE_ATTRIBUTE_ARCHIVE
  PutU32(out, 0x3c, 1);            // SW_SHOWNORMAL

  // Link info: a fixed volume and the local base path; the Unicode copy only when the
  // path has characters beyond ASCII.
  std::string volume;
  AppendU32(volume, 0x11);        // size
  AppendU32(volume, 3);           // DRIVE_FIXED
  AppendU32(volume, 0x12345678);  // serial number
  AppendU32(volume, 0x10);        // label offset
  volume.push_back('\0');         // empty label

  std::uint32_t header_size = wide ? 0x24 : 0x1c;
  std::uint32_t volume_offset = header_size;
  std::uint32_t base_offset = volume_offset + static_cast<std::uint32_t>(volume.size());
  std::uint32_t suffix_offset = base_offset + static_cast<std::uint32_t>(dos_target.size()) + 1;
  std::uint32_t base_unicode_offset = suffix_offset + 1;
  std::string info;
  AppendU32(info, 0);  // size, filled in below
  AppendU32(info, header_size);
  AppendU32(info, 1);  // VolumeIDAndLocalBasePath
  AppendU32(info, volume_offset);
  AppendU32(info, base_offset);
  AppendU32(info, 0);  // no network part
  AppendU32(info, suffix_offset);
  if (wide) {
    AppendU32(info, base_unicode_offset);
    AppendU32(info, base_unicode_offset +
                        2 * static_cast<std::uint32_t>(Utf16(dos_target).size() + 1));
  }
  info += volume;
  for (unsigned char c : dos_target) info.push_back(static_cast<char>(c < 0x80 ? c : '?'));
  info.push_back('\0');
  info.push_back('\0');  // empty common path suffix
  if (wide) {
    AppendUtf16z(info, Utf16(dos_target));
    AppendU16(info, 0);  // empty Unicode suffix
  }
  PutU32(info, 0, static_cast<std::uint32_t>(info.size()));
  out += info;

  AppendU32(out, 0);  // terminal block
  return out;
}

std::string MakePeWithVersion(std::optional<std::string> file_version, bool pe32_plus) {
  constexpr std::uint32_t kFileAlignment = 0x200;
  constexpr std::uint32_t kSectionAlignment = 0x1000;
  constexpr std::uint32_t kPeOffset = 0x80;
  constexpr std::uint32_t kSectionRva = kSectionAlignment;
  const std::uint16_t optional_size = pe32_plus ? 240 : 224;

  std::string rsrc = ResourceSection(file_version, kSectionRva);
  auto raw_size = static_cast<std::uint32_t>((rsrc.size() + kFileAlignment - 1) / kFileAlignment *
                                             kFileAlignment);
  std::uint32_t virtual_size = static_cast<std::uint32_t>(rsrc.size());
  std::uint32_t image_size = kSectionRva + (virtual_size + kSectionAlignment - 1) /
                                               kSectionAlignment * kSectionAlignment;

  std::string out(kFileAlignment, '\0');  // headers, padded to the first section
  // DOS header: "MZ" and the offset of the PE header.
  out[0] = 'M';
  out[1] = 'Z';
  PutU16(out, 0x02, 0x90);  // bytes on last page
  PutU16(out, 0x04, 3);     // pages
  PutU16(out, 0x08, 4);     // header paragraphs
  PutU16(out, 0x0c, 0xffff);
  PutU16(out, 0x10, 0xb8);  // initial SP
  PutU16(out, 0x18, 0x40);  // relocation table offset
  PutU32(out, 0x3c, kPeOffset);

  std::size_t p = kPeOffset;
  out.replace(p, 4, std::string("PE\0\0", 4));
  p += 4;
  // COFF file header.
  PutU16(out, p, pe32_plus ? 0x8664 : 0x14c);  // machine
  PutU16(out, p + 2, 1);                       // sections
  PutU32(out, p + 4, 1700000000);              // time stamp
  PutU16(out, p + 16, optional_size);
  // EXECUTABLE_IMAGE, plus 32BIT_MACHINE or LARGE_ADDRESS_AWARE.
  PutU16(out, p + 18, static_cast<std::uint16_t>(0x0002 | (pe32_plus ? 0x0020 : 0x0100)));
  p += 20;

  // Optional header.
  std::size_t optional = p;
  PutU16(out, p, pe32_plus ? 0x20b : 0x10b);
  out[p + 2] = 2;  // linker version
  PutU32(out, p + 8, raw_size);  // size of initialized data
  if (pe32_plus) {
    PutU32(out, p + 24, 0x40000000);  // image base (low half)
    PutU32(out, p + 28, 0x00000001);
  } else {
    PutU32(out, p + 28, 0x00400000);  // image base
  }
  PutU32(out, p + 32, kSectionAlignment);
  PutU32(out, p + 36, kFileAlignment);
  PutU16(out, p + 40, 6);  // OS version 6.0
  PutU16(out, p + 48, 6);  // subsystem version 6.0
  PutU32(out, p + 56, image_size);
  PutU32(out, p + 60, kFileAlignment);  // size of headers
  PutU16(out, p + 68, 2);               // IMAGE_SUBSYSTEM_WINDOWS_GUI
  PutU16(out, p + 70, 0x8100);  // terminal-server aware, NX compatible
  std::size_t sizes = p + 72;
  if (pe32_plus) {
    PutU32(out, sizes, 0x100000);       // stack reserve
    PutU32(out, sizes + 8, 0x1000);     // stack commit
    PutU32(out, sizes + 16, 0x100000);  // heap reserve
    PutU32(out, sizes + 24, 0x1000);    // heap commit
  } else {
    PutU32(out, sizes, 0x100000);
    PutU32(out, sizes + 4, 0x1000);
    PutU32(out, sizes + 8, 0x100000);
    PutU32(out, sizes + 12, 0x1000);
  }
  std::size_t directories = optional + (pe32_plus ? 112 : 96);
  PutU32(out, directories - 4, 16);  // number of data directories
  PutU32(out, directories + 2 * 8, kSectionRva);  // resource directory
  PutU32(out, directories + 2 * 8 + 4, virtual_size);
  p = optional + optional_size;

  // The one section header.
  out.replace(p, 8, std::string(".rsrc\0\0\0", 8));
  PutU32(out, p + 8, virtual_size);
  PutU32(out, p + 12, kSectionRva);
  PutU32(out, p + 16, raw_size);
  PutU32(out, p + 20, kFileAlignment);  // file offset of the section
  PutU32(out, p + 36, 0x40000040);      // initialized data, readable

  rsrc.resize(raw_size, '\0');
  out += rsrc;
  return out;
}

}  // namespace quillet
