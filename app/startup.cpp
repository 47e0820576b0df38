#include "app/startup.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>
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
    // Flushed at once: output into a pipe is buffered, and the line would otherwise wait there.
    std::fflush(stdout);
    return;
  }
  hooks.tell(icon, message);
}

PresenterSettings SettingsFor(const CommandLine& options, const NativePlatform& platform,
                              const StartupHooks& hooks) {
  PresenterSettings settings = BuildPresenterSettings(platform);
  settings.time_format = hooks.time_format();
  settings.after_self_update = options.after_self_update;
  return settings;
}

// The rest of the run in the program that just replaced this one, with the same options
// (the window's Install included) and the mark that stops it replacing itself again. This
// process waits for it, so that whoever started the run gets its end and exit status.
// `release_lock` lets the new program take the one-updater lock.
int ContinueInNewProgram(const CommandLine& options, const NativePlatform& platform,
                         const StartupHooks& hooks, const std::function<void()>& release_lock) {
  std::vector<std::string> arguments = options.arguments;
  arguments.push_back(kAfterSelfUpdateOption);
  if (!options.unattended && !options.install) arguments.push_back("--install");
  release_lock();
  if (const std::optional<int> status = platform.self_replacement->RunProgram(arguments)) {
    return *status;
  }
  Tell(options, hooks, BoxIcon::kError,
       "Quillet Updater was updated but could not start its new version; start it again");
  return Status(ExitStatus::kFailed);
}

// Install with nobody at the keyboard, with or without the window shown; `summary`
// gets how it ended.
int RunUnattended(const CommandLine& options, const NativePlatform& platform,
                  const StartupHooks& hooks, InstallSummary& summary) {
  if (!options.show_window) {
    Presenter presenter(platform.Services(), SettingsFor(options, platform, hooks));
    UnattendedView view(stdout, nullptr, options.product_wait);
    presenter.SetView(&view);
    const ExitStatus status = presenter.RunUnattended();
    presenter.FlushStatus();
    view.Finish();
    summary = presenter.install_summary();
    return Status(status);
  }
  std::unique_ptr<AppWindow> window =
      hooks.make_window(platform.Services(), SettingsFor(options, platform, hooks));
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
      // The new program tells the person, if anyone.
      if (summary.updater_replaced) {
        return ContinueInNewProgram(options, platform, hooks, [&lock] { lock.reset(); });
      }
      if (options.notify) {
        const std::unique_ptr<ConnectionFailures> record = MakeNativeConnectionFailures();
        const std::unique_ptr<Notifier> notifier = MakeNativeNotifier();
        NotifyAfterRun(static_cast<ExitStatus>(status), summary,
                       {*record, *notifier, StartInstallWindow, [&lock] { lock.reset(); }, stderr});
      }
      return status;
    }
    std::unique_ptr<AppWindow> window =
        hooks.make_window(platform.Services(), SettingsFor(options, platform, hooks));
    window->Show();
    // Started again with administrator rights to go on with the Install the user began,
    // or from a notification that asks for the person.
    if (administrator_run || options.install) window->presenter().btnInstallClick();
    const int status = window->RunUntilClosed();
    if (!window->presenter().install_summary().updater_replaced) return status;
    window.reset();
    return ContinueInNewProgram(options, platform, hooks, [&lock] { lock.reset(); });
  } catch (const std::exception& error) {
    // The window could not be made (commands report their own failures).
    Tell(options, hooks, BoxIcon::kError, error.what());
    return Status(ExitStatus::kFailed);
  }
}

}  // namespace quillet
