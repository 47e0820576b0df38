#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/long_time_format.h"
#include "app/main_view.h"
#include "app/presenter.h"
#include "platform/platform_services.h"

namespace quillet {

// The updater's window as the start-up sees it, whichever toolkit draws it.
class AppWindow {
 public:
  virtual ~AppWindow() = default;

  virtual Presenter& presenter() = 0;
  virtual MainView& view() = 0;
  virtual void Show() = 0;
  // Saves a PNG picture of the window; false when it could not.
  virtual bool SavePicture(const std::string& path) = 0;
  // Runs the message loop until the window is closed; the program's exit status.
  virtual int RunUntilClosed() = 0;
};

enum class BoxIcon { kNone, kError };

// What a toolkit gives the start-up.
struct StartupHooks {
  // Tells the user in a box (only when there is a window to be had).
  std::function<void(BoxIcon icon, const std::string& message)> tell;
  // The user's long time format.
  std::function<LongTimeFormat()> time_format;
  // Makes the window; `services` outlive it.
  std::function<std::unique_ptr<AppWindow>(PlatformServices services, PresenterSettings settings)>
      make_window;
};

// Answers the options that need no program run: a wrong option (usage on standard error,
// ExitStatus::kUsage), --help and --schedule. nullopt when the program is to run.
std::optional<int> AnswerWithoutRunning(const CommandLine& options);

// The program after its options: this machine's services, the private work folder, the
// one-updater lock, then the window and its message loop, or an unattended Install
// with or without the window shown. Returns the exit status.
int RunUpdater(const CommandLine& options, const StartupHooks& hooks);

}  // namespace quillet
