#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The product's Start Menu shortcuts: where they are and what they point to.
class Shortcuts {
 public:
  virtual ~Shortcuts() = default;

  // Depth-first search for shortcut files: every file in `folder` (native, ending in the
  // separator) whose name equals `file_name` without regard to case is appended to
  // `found` as folder + name; then each subfolder (not hidden, not system, name not
  // starting with ".") is searched the same way, in the order the file system lists
  // them. System files never match. A folder reached twice (through a link) is searched
  // once, and a link to a folder outside `folder` is not followed: the Start Menu is
  // small, the rest of the disk is not. `pump` runs once for every folder searched, so
  // that the window keeps reacting to input; the search keeps no state outside the call.
  virtual void FindShortcuts(const std::string& folder, std::string_view file_name,
                             std::vector<std::string>& found,
                             const std::function<void()>& pump) = 0;

  // The local target path (at most 259 characters) stored in the ".lnk" file at
  // `shortcut_path`, as the DOS path it holds. nullopt for a damaged, truncated or
  // foreign file, or a shortcut without a local path.
  virtual std::optional<std::string> ResolveShortcut(const std::string& shortcut_path) = 0;
};

// Linux: shortcut files read with liblnk, hidden and system attributes read where Wine
// keeps DOS attributes.
std::unique_ptr<Shortcuts> MakeNativeShortcuts();

}  // namespace quillet
