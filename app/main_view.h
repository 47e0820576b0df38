#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "upgrade/command_host.h"

namespace quillet {

// One line of the status log, time prefix included.
struct LogEntry {
  std::string text;  // UTF-8
  bool red = false;
};

// The screen, for the feedback e-mail.
struct ScreenFacts {
  int width = 0;  // pixels
  int height = 0;
  int bits_per_pixel = 0;
  int monitors = 0;
};

// What a window of the updater shows, as the Presenter tells it: what to show, never
// which widget to change. Every text is UTF-8 and is shown as written, never rendered
// as markup: paths, registry values and server answers reach these texts. All calls
// come on the window's one thread.
class MainView {
 public:
  virtual ~MainView() = default;

  // The status log from line `first` on is now `lines[first...]`; lines before `first`
  // are unchanged since the last call.
  virtual void ShowLogLines(std::size_t first, const std::vector<LogEntry>& lines) = 0;
  // 0 ... 100.
  virtual void SetGauge(int percent) = 0;
  virtual void SetStatusCaption(std::string_view text) = 0;
  virtual void SetWindowCaption(std::string_view text) = 0;
  virtual void SetInstallEnabled(bool enabled) = 0;
  virtual void SetBusyCursor(bool busy) = 0;

  // Modal boxes. Ask shows a question icon and the buttons named; true for OK or Yes.
  virtual bool Ask(std::string_view title, std::string_view question, Buttons buttons) = 0;
  // An information box with one OK button and no icon.
  virtual void Inform(std::string_view title, std::string_view message) = 0;
  // An error box with one OK button.
  virtual void ShowError(std::string_view title, std::string_view message) = 0;
  // The browse dialog for the product, opened in `start_folder` (native; empty: the
  // user's home folder). The picked file's native path, or nullopt.
  virtual std::optional<std::string> Browse(const std::string& start_folder) = 0;

  // Lets pending window events be processed once.
  virtual void ProcessEvents() = 0;
  virtual ScreenFacts Screen() = 0;
  // The date in the user's short date format; empty for an invalid date.
  virtual std::string ShortDate(int year, int month, int day) = 0;
  // Closes the window soon, from its event loop; the close then asks the Presenter
  // again (Presenter::CloseRequested).
  virtual void Close() = 0;
};

}  // namespace quillet
