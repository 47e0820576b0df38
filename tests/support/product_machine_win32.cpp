/*
 * Lays out the product's data on Windows in two places: files below the prefix folder and settings
 * in the current user's registry. The constructor and WriteSettings both delete the product's
 * registry key first, so values left by an earlier run don't leak into a test. The prefix is
 * joined to names by plain concatenation, so it must end in a separator.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/product_settings_win32.h"
#include "platform/win32_text.h"
#include "tests/support/product_machine.h"
#include "tests/support/temp_dir.h"

namespace quillet::testing {
namespace {

constexpr const wchar_t* kProductKey = L"Software\\MarnholdLabs\\TobrinsQuillet";
constexpr const wchar_t* kSettingsKey = L"Software\\MarnholdLabs\\TobrinsQuillet\\data";

// "X:\rest" to "<prefix>drive_x/rest" where that drive's folder exists, as the Wine
// mapping does for a prefix; a relative name below the current folder.
class DriveFolderMapper : public PathMapper {
 public:
  explicit DriveFolderMapper(std::string prefix) : prefix_(std::move(prefix)) {}

  // With the prefix "t/", "C:\Games\a.exe" becomes "t/drive_c/Games/a.exe"; an empty path or a
  // drive without a folder gives no path.
  std::optional<std::string> ToNativePath(std::string_view path) override {
    if (path.empty()) return std::nullopt;
    if (path.size() < 2 || path[1] != ':') {
      return Utf8FromPath(std::filesystem::current_path() / PathFromUtf8(path));
    }
    const std::string drive = prefix_ + "drive_" +
                              static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
    std::error_code error;
    if (!std::filesystem::is_directory(PathFromUtf8(drive), error)) return std::nullopt;
    // Drops the drive and one separator if there is one: "C:\a", "C:/a" and "C:a" all give "a",
    // and a bare "C:" gives an empty rest.
    std::string rest(path.substr(path.size() > 2 && (path[2] == '\\' || path[2] == '/') ? 3 : 2));
    for (char& c : rest) {
      if (c == '\\') c = '/';
    }
    return drive + "/" + rest;
  }

  std::string CommonStartMenuFolder() override {
    return prefix_ + "drive_c/ProgramData/Microsoft/Windows/Start Menu/";
  }

 private:
  std::string prefix_;
};

}  // namespace

ProductMachine::ProductMachine(std::string prefix) : prefix_(std::move(prefix)) {
  std::filesystem::create_directories(PathFromUtf8(prefix_ + "drive_c"));
  RemoveSettings();
}

ProductMachine::~ProductMachine() { RemoveSettings(); }

void ProductMachine::WriteSettings(
    const std::vector<std::pair<std::string, std::string>>& values) const {
  RemoveSettings();
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    ADD_FAILURE() << "cannot create the product's settings key";
    return;
  }
  for (const auto& [name, value] : values) {
    const std::wstring text = Utf8ToWide(value);
    // The registry takes the size in bytes with the terminator counted: "ab" is (2 + 1) * 2 = 6
    // bytes.
    RegSetValueExW(key, Utf8ToWide(name).c_str(), 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(key);
}

// Deletes the parent key with everything below it. When the key is already absent the call merely
// fails, which leaves the wanted state.
void ProductMachine::RemoveSettings() const { RegDeleteTreeW(HKEY_CURRENT_USER, kProductKey); }

std::unique_ptr<ProductSettings> ProductMachine::MakeSettings() const {
  return std::make_unique<RegistryProductSettings>();
}

std::unique_ptr<PathMapper> ProductMachine::MakePaths() const {
  return std::make_unique<DriveFolderMapper>(prefix_);
}

}  // namespace quillet::testing
