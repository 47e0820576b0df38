// The program entry: the options, this machine's services, the one-updater lock, then
// the window and its message loop, or an unattended Install.
#include <QApplication>
#include <QLocale>
#include <QMessageBox>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/PTUnit1.h"
#include "app/command_line.h"
#include "app/exit_status.h"
#include "app/long_time_format_qt.h"
#include "app/presenter.h"
#include "app/unattended_view.h"
#include "platform/instance_lock.h"
#include "platform/native_platform.h"

namespace quillet {
namespace {

constexpr const char* kAlreadyRunning = "Quillet Updater is already running.";

int Status(ExitStatus status) { return static_cast<int>(status); }

// Tells the user, in a box for the window or on standard output when unattended.
void Tell(const CommandLine& options, QMessageBox::Icon icon, const std::string& message) {
  // No box may appear here: nobody is there to close it, and without a window main creates only a
  // QCoreApplication, under which a widget cannot be built.
  if (options.unattended) {
    std::printf("%s\n", message.c_str());
    return;
  }
  QMessageBox box(icon, QString::fromUtf8(kApplicationTitle), QString::fromStdString(message),
                  QMessageBox::Ok);
  // The message can be the text of an exception, so it is shown as written and not taken for
  // markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

PresenterSettings SettingsFor(const NativePlatform& platform) {
  PresenterSettings settings = BuildPresenterSettings(platform);
  settings.time_format = LongTimeFormatFor(QLocale::system());
  return settings;
}

// Install with nobody at the keyboard, with or without the window shown.
int RunUnattended(const CommandLine& options, const NativePlatform& platform) {
  if (!options.show_window) {
    Presenter presenter(platform.Services(), SettingsFor(platform));
    UnattendedView view(stdout, nullptr);
    // The view is attached before the run starts, and FlushStatus comes before Finish so that
    // status still buffered reaches the view first.
    presenter.SetView(&view);
    const ExitStatus status = presenter.RunUnattended();
    presenter.FlushStatus();
    view.Finish();
    return Status(status);
  }
  TForm1 form(platform.Services(), SettingsFor(platform));
  UnattendedView view(stdout, &form);
  form.presenter().SetView(&view);
  form.show();
  // This path returns without reaching QApplication::exec, so events are handled by hand: here to
  // get the new window drawn, and after Finish to bring it up to date before the picture is taken.
  QCoreApplication::processEvents();
  ExitStatus status = form.presenter().RunUnattended();
  form.presenter().FlushStatus();
  view.Finish();
  QCoreApplication::processEvents();
  if (!options.screenshot.empty()) {
    if (form.grab().save(QString::fromLocal8Bit(options.screenshot.c_str()), "PNG")) {
      std::printf("Saved a picture of the window as %s\n", options.screenshot.c_str());
    } else {
      std::printf("Could not save a picture of the window as %s\n", options.screenshot.c_str());
      // A failed picture replaces only kDone; a run that already failed, say with status 5, keeps
      // its more telling status.
      if (status == ExitStatus::kDone) status = ExitStatus::kFailed;
    }
  }
  return Status(status);
}

int Run(const CommandLine& options) {
  NativePlatform platform = MakeNativePlatform();
  // Two updaters would share the work files: the second one leaves everything alone.
  std::unique_ptr<InstanceLock> lock;
  try {
    // The folder is made ready first because the lock is taken inside it. An exception from either
    // step counts as a failure, while a null lock means that another updater is running.
    platform.files->EnsurePrivateFolder(platform.work_folder);
    // The lock is declared outside the try block so that it is held until Run returns, through the
    // whole Install or message loop.
    lock = InstanceLock::TryAcquire(platform.work_folder);
  } catch (const std::exception& error) {
    Tell(options, QMessageBox::Critical, error.what());
    return Status(ExitStatus::kFailed);
  }
  if (!lock) {
    Tell(options, QMessageBox::NoIcon, kAlreadyRunning);
    return Status(ExitStatus::kAlreadyRunning);
  }

  if (options.unattended) return RunUnattended(options, platform);
  TForm1 form(platform.Services(), SettingsFor(platform));
  form.show();
  return QApplication::exec();
}

}  // namespace
}  // namespace quillet

int main(int argc, char* argv[]) {
  using quillet::CommandLine;
  const CommandLine options =
      quillet::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  // The error is tested before help, so "--help --bogus" prints to standard error and ends with
  // kUsage. Both cases return before any Qt application exists and so need no display.
  if (!options.error.empty()) {
    std::fprintf(stderr, "quillet-updater: %s\n\n%s", options.error.c_str(), quillet::UsageText());
    return static_cast<int>(quillet::ExitStatus::kUsage);
  }
  if (options.help) {
    std::fputs(quillet::UsageText(), stdout);
    return 0;
  }
  if (options.unattended && !options.show_window) {
    // No window: this runs where there is no display at all.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QString::fromUtf8(quillet::kApplicationTitle));
    return quillet::Run(options);
  }
  QApplication application(argc, argv);
  QCoreApplication::setApplicationName(QString::fromUtf8(quillet::kApplicationTitle));
  return quillet::Run(options);
}
