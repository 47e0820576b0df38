// The version reader against the system's own: the same fixtures read through the bounded
// PE reader and through GetFileVersionInfoW + VerQueryValueW with the same lookup (the
// first translation entry's FileVersion).

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/version_resource.h"
#include "platform/win32_text.h"

namespace quillet {
namespace {

// The fixtures of the Linux tests, reached through Wine's drive for the root folder.
std::string Fixture(const std::string& name) {
  std::string path = std::string("Z:") + QUILLET_SOURCE_DIR + "/tests/platform/fixtures/" + name;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::optional<std::string> SystemFileVersion(const std::string& path) {
  const std::wstring wide = Utf8ToWide(path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::string data(size, '\0');
  if (!GetFileVersionInfoW(wide.c_str(), 0, size, data.data())) return std::nullopt;
  struct Translation {
    WORD language;
    WORD code_page;
  };
  Translation* translations = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translations), &length) ||
      length < sizeof(Translation)) {
    return "";
  }
  wchar_t key[64];
  std::swprintf(key, 64, L"\\StringFileInfo\\%04X%04X\\FileVersion", translations[0].language,
                translations[0].code_page);
  wchar_t* text = nullptr;
  if (!VerQueryValueW(data.data(), key, reinterpret_cast<void**>(&text), &length) ||
      text == nullptr) {
    return "";
  }
  return WideToUtf8(std::wstring(text, wcsnlen(text, length)));
}

TEST(VersionOnWindowsTest, TheOwnReaderAgreesWithTheSystem) {
  const std::unique_ptr<VersionResources> versions = MakeNativeVersionResources();
  for (const char* name :
       {"pe64_two_translations.exe", "pe32_lowercase_key.exe", "pe32_unicode_text.exe",
        "pe64_no_file_version.exe", "pe32_no_translation.exe", "pe64_other_resource.exe",
        "pe64_no_resource.exe", "pe32_no_resource.exe"}) {
    const std::string path = Fixture(name);
    EXPECT_EQ(versions->FileVersionString(path), SystemFileVersion(path)) << name;
  }
  EXPECT_EQ(versions->FileVersionString(Fixture("pe64_two_translations.exe")), "3.1.4.1");
}

}  // namespace
}  // namespace quillet
