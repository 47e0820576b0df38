#pragma once

// What an updater started again with administrator rights is given by the one that
// started it. With an administrator's name and password typed in by a standard user,
// the new process's registry, temporary folder and profile are the administrator's, so
// everything the Install reads of the user's own is handed over instead: the product's
// settings as the user's updater read them. It travels in a file in the user's private
// work folder, named on the new process's command line (never the settings themselves,
// which include the proxy password: any process may read a command line), and removed
// once read. Any program of the user's may write that file, so the new process takes
// everything in it as a hint that it checks itself (see Elevation).

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "platform/product_settings.h"

namespace quillet {

// The product settings the Install and the window read.
inline constexpr std::array<std::string_view, 6> kHandedOverSettings = {
    "regpath", "path", "proxy", "port", "proxyUN", "proxyPass"};

struct HandOver {
  // Setting name (as in kHandedOverSettings) -> its text.
  std::map<std::string, std::string, std::less<>> settings;
};

// Reads every setting of kHandedOverSettings from `settings` (a value of the wrong type
// throws, as it would in the Install).
HandOver CollectHandOver(ProductSettings& settings);

// The most a hand-over file holds; a larger file is not one this program wrote.
inline constexpr std::size_t kMaxHandOverBytes = 256 * 1024;

// The hand-over as the text of its file, and back. A text that is not one this program
// wrote (another first line, an unknown or repeated name, a damaged line, too long)
// throws QuilletError.
std::string HandOverText(const HandOver& hand_over);
HandOver ParseHandOver(std::string_view text);

// Writes the hand-over into the new file `path` (the user's alone, see
// FileMode::kCreateNew), or throws QuilletError.
void WriteHandOver(const std::string& path, const HandOver& hand_over);

// The settings handed over, in place of the administrator's own.
class HandedOverSettings : public ProductSettings {
 public:
  explicit HandedOverSettings(std::map<std::string, std::string, std::less<>> settings)
      : settings_(std::move(settings)) {}
  std::string ReadText(std::string_view value_name) override;

 private:
  std::map<std::string, std::string, std::less<>> settings_;
};

}  // namespace quillet
