#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quillet {

// What the updater asks of the user's desktop session.
class Desktop {
 public:
  virtual ~Desktop() = default;

  // True while a top-level window whose title equals `title` (compared without regard
  // to case) exists. Without a display there is no such window.
  virtual bool IsWindowPresent(std::string_view title) = 0;

  // Hands `address` to the desktop's default handler for it. Failures are not reported.
  virtual void OpenUrl(const std::string& address) = 0;
};

// X11 window titles (through xcb) and xdg-open, run directly, never through a shell.
std::unique_ptr<Desktop> MakeNativeDesktop();

}  // namespace quillet
