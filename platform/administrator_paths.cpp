/*
 * Judges Windows paths by their text alone, without asking the system. The folder check tests the
 * drive prefix, splits the rest at backslashes and returns the reason for the first component that
 * breaks a rule. The hand-over check cuts a path at its last backslash, puts the folder part
 * through that same check, then tests the file name and the folder's own name.
 */
#include "platform/administrator_paths.h"

#include <algorithm>
#include <vector>

#include "platform/text_compare.h"

namespace quillet {
namespace {

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Characters no Windows file name may hold (the separators are taken apart before).
bool IsForbiddenInName(char c) {
  // Without the cast, a signed char would make the bytes of non-ASCII UTF-8 letters negative and
  // so count them as control characters.
  return static_cast<unsigned char>(c) < 32 ||
         std::string_view("<>:\"/|?*").find(c) != std::string_view::npos;
}

// The views point into the caller's text. A doubled separator shows as an empty part: a\\b gives
// "a", "" and "b".
std::vector<std::string_view> Components(std::string_view rest) {
  std::vector<std::string_view> parts;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\\');
    parts.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
    // A final separator ends the folder path; it adds no component.
    if (rest.empty()) break;
  }
  return parts;
}

}  // namespace

std::string WhyNotLocalFolderPath(std::string_view folder) {
  if (folder.size() < 3 || !IsDriveLetter(folder[0]) || folder[1] != ':' || folder[2] != '\\') {
    return "it is not a full path on a drive of this computer";
  }
  for (const std::string_view part : Components(folder.substr(3))) {
    if (part.empty()) return "it has an empty folder name";
    if (part == "." || part == "..") return "it has a \".\" or \"..\" in it";
    if (part.back() == ' ' || part.back() == '.') {
      return "a folder name in it ends in a space or a dot";
    }
    if (std::any_of(part.begin(), part.end(), IsForbiddenInName)) {
      return "a folder name in it holds a character no file name may hold";
    }
  }
  return "";
}

bool IsHandOverFilePath(std::string_view path) {
  const std::size_t name_start = path.rfind('\\');
  if (name_start == std::string_view::npos) return false;
  const std::string_view folder = path.substr(0, name_start + 1);
  const std::string_view name = path.substr(name_start + 1);
  if (!WhyNotLocalFolderPath(folder).empty()) return false;
  constexpr std::string_view kPrefix = "hand-over-";
  constexpr std::string_view kSuffix = ".txt";
  // The size test demands at least one digit and keeps prefix and suffix from sharing characters.
  if (name.size() <= kPrefix.size() + kSuffix.size() || name.substr(0, kPrefix.size()) != kPrefix ||
      name.substr(name.size() - kSuffix.size()) != kSuffix) {
    return false;
  }
  const std::string_view digits =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (digits.size() > 10 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  // The folder's own name, without its final separator.
  const std::string_view parent = folder.substr(0, folder.size() - 1);
  const std::size_t parent_start = parent.rfind('\\');
  return parent_start != std::string_view::npos &&
         EqualsIgnoringAsciiCase(parent.substr(parent_start + 1), "Quillet Updater");
}

}  // namespace quillet
