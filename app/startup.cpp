#include "app/startup.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "app/exit_status.h"
#include "app/run_notification.h"
#include "app/schedule_option.h"
#include "app/unattended_view.h"
#include "platform/connection_failures.h"
#include "platform/instance_lock.h"
#include "platform/native_platform.h"
#include "platform/notifier.h"
#include "platform/window_start.h"

namespace quillet {
namespace {

constexpr const char* kAlreadyRunning = "Quillet Updater is already running.";

int Status(ExitStatus status) { return static_cast<int>(status); }

// Tells the user, in a box for the window or on standard output when unattended.
void Tell(const CommandLine& options, const StartupHooks& hooks, BoxIcon icon,
          const std::string& message) {
  if (options.unattended) {
    std::printf("%s\n", message.c_str());
    std::fflush(stdout);
    return;
  }
  hooks.tell(icon, message);
}

PresenterSettings SettingsFor(const NativePlatform& platform, const StartupHooks& hooks) {
  PresenterSettings settings = BuildPresenterSettings(platform);
  settings.time_format = hooks.time_format();
  return settings;
}

// Install with nobody at the keyboard, with or without the window shown; `summary`
// gets how it ended.
int RunUnattended(const CommandLine& options, const NativePlatform& platform,
                  const StartupHooks& hooks, InstallSummary& summary) {
  if (!options.show_window) {
    Presenter presenter(platform.Services(), SettingsFor(platform, hooks));
    UnattendedView view(stdout, nullptr, options.product_wait);
    presenter.SetView(&view);
    const ExitStatus status = presenter.RunUnattended();
    presenter.FlushStatus();
    view.Finish();
    summary = presenter.install_summary();
    return Status(status);
  }
  std::unique_ptr<AppWindow> window =
      hooks.make_window(platform.Services(), SettingsFor(platform, hooks));
  UnattendedView view(stdout, &window->view(), options.product_wait);
  window->presenter().SetView(&view);
  window->Show();
  window->view().ProcessEvents();
  ExitStatus status = window->presenter().RunUnattended();
  summary = window->presenter().install_summary();
  window->presenter().FlushStatus();
  view.Finish();
  window->view().ProcessEvents();
  if (!options.screenshot.empty()) {
    if (window->SavePicture(options.screenshot)) {
      std::printf("Saved a picture of the window as %s\n", options.screenshot.c_str());
    } else {
      std::printf("Could not save a picture of the window as %s\n", options.screenshot.c_str());
      if (status == ExitStatus::kDone) status = ExitStatus::kFailed;
    }
  }
  std::fflush(stdout);
  return Status(status);
}

}  // namespace

std::optional<int> AnswerWithoutRunning(const CommandLine& options) {
  if (!options.error.empty()) {
    std::fprintf(stderr, "quillet-updater: %s\n\n%s", options.error.c_str(), UsageText());
    return Status(ExitStatus::kUsage);
  }
  if (options.help) {
    std::fputs(UsageText(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (options.schedule) return ScheduleRuns(*options.schedule);
  return std::nullopt;
}

int RunUpdater(const CommandLine& options, const StartupHooks& hooks) {
  const bool administrator_run = !options.hand_over_file.empty();
  NativePlatform platform;
  // Two updaters would share the work files: the second one leaves everything alone.
  std::unique_ptr<InstanceLock> lock;
  try {
    platform = administrator_run ? MakeAdministratorPlatform(options.hand_over_file)
                                 : MakeNativePlatform();
    platform.files->EnsurePrivateFolder(platform.work_folder);
    lock = InstanceLock::TryAcquire(platform.work_folder);
  } catch (const std::exception& error) {
    Tell(options, hooks, BoxIcon::kError, error.what());
    return Status(ExitStatus::kFailed);
  }
  if (!lock) {
    Tell(options, hooks, BoxIcon::kNone, kAlreadyRunning);
    return Status(ExitStatus::kAlreadyRunning);
  }

  try {
    if (options.unattended) {
      InstallSummary summary;
      const int status = RunUnattended(options, platform, hooks, summary);
      if (options.notify) {
        const std::unique_ptr<ConnectionFailures> record = MakeNativeConnectionFailures();
        const std::unique_ptr<Notifier> notifier = MakeNativeNotifier();
        NotifyAfterRun(static_cast<ExitStatus>(status), summary,
                       {*record, *notifier, StartInstallWindow, [&lock] { lock.reset(); }, stderr});
      }
      return status;
    }
    std::unique_ptr<AppWindow> window =
        hooks.make_window(platform.Services(), SettingsFor(platform, hooks));
    window->Show();
    // Started again with administrator rights to go on with the Install the user began,
    // or from a notification that asks for the person.
    if (administrator_run || options.install) window->presenter().btnInstallClick();
    return window->RunUntilClosed();
  } catch (const std::exception& error) {
    // The window could not be made (commands report their own failures).
    Tell(options, hooks, BoxIcon::kError, error.what());
    return Status(ExitStatus::kFailed);
  }
}

}  // namespace quillet
