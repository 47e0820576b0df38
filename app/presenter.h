#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/clocks.h"
#include "app/exit_status.h"
#include "app/long_time_format.h"
#include "app/main_view.h"
#include "app/status_log.h"
#include "platform/computer_info.h"
#include "platform/platform_services.h"
#include "upgrade/command_host.h"
#include "upgrade/upgrade_commands.h"

namespace quillet {

struct NativePlatform;

// The application title: box captions and the program's name.
inline constexpr const char* kApplicationTitle = "Quillet Updater";

// What the presenter is started with, besides the services.
struct PresenterSettings {
  std::string update_server;     // scheme and host, e.g. "http://updates.quillet.example"
  std::string feedback_address;  // the maker's feedback e-mail address
  std::string work_folder;       // the work folder, ending in the separator
  std::function<ComputerInfo()> read_computer_info = ReadComputerInfo;
  // The user's long time format and the local time of day (seconds since midnight)
  // for the time prefix of every status-log line. The time of day is read again only
  // when `wall_second` (a whole-second clock far cheaper to read) has changed.
  LongTimeFormat time_format;
  std::function<int()> local_time_of_day = LocalTimeOfDay;
  std::function<std::int64_t()> wall_second = CoarseWallSeconds;
  // The clock of the redraw and event-processing throttles.
  StatusLog::Clock now = CoarseMonotonicNow;
  // Makes the HTTP transfers in progress fail promptly; called when the window is
  // closed while a command runs. Empty: the services' HTTP client is cancelled.
  std::function<void()> cancel_transfers;
  // The program was started by one that had just replaced itself with it.
  bool after_self_update = false;
};

// The settings of this build: the built-in update server unless QUILLET_UPDATE_SERVER
// is set in the environment, the built-in feedback address, the platform's work folder.
// The time format is left at its default for the caller to fill in.
PresenterSettings BuildPresenterSettings(const NativePlatform& platform);

// Everything of the updater's window that is not a widget: it hosts the commands, keeps
// the status log and gauge, formats the time prefix, runs the feedback flow on close,
// and tells its view what to show. The commands run on the view's thread inside the
// button calls; a failure that ends one is shown in the error box and the window stays
// usable.
class Presenter : public CommandHost {
 public:
  // `services` must outlive the presenter.
  Presenter(PlatformServices services, PresenterSettings settings);
  ~Presenter() override;
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  // The view to tell; it is shown the whole state at once. nullptr shows nothing. The
  // view must stay until replaced.
  void SetView(MainView* view);

  // The buttons.
  void btnInstallClick();
  void btnUpdateHelpClick();
  void btnAboutClick();

  // The HTTP client's progress: the gauge shows received × 100 ÷ length; an unknown
  // (-1) or zero length shows 0.
  void HttpCli1DocData(std::int64_t received, std::int64_t length);

  // The window is asked to close. While a command runs the answer is false: the
  // transfer in progress is cancelled, and the view is told to close once the command
  // has ended (stopping a command midway could leave a product half upgraded).
  // Otherwise the feedback question runs (FormClose) and the answer is true.
  bool CloseRequested();
  // Offers to prepare the feedback e-mail.
  void FormClose();

  // Runs Install with nobody at the keyboard: no feedback question on close. The view
  // answers the questions. Returns how it ended.
  ExitStatus RunUnattended();
  // How the last Install ended.
  const InstallSummary& install_summary() const { return commands_->install_summary(); }

  // How often at most ProcessMessages lets the view process its events: progress comes
  // by the thousand each second, and asking the window system costs a system call or
  // more even when nothing is pending.
  static constexpr std::chrono::milliseconds kEventInterval{10};

  // True while a command runs.
  bool CommandRunning() const { return running_commands_ > 0; }
  // Draws buffered progress now.
  void FlushStatus() { log_.Draw(); }

  // CommandHost
  void LogLine(std::string_view message) override;
  void AppendLine(std::string_view text) override;
  void LogRedLine(std::string_view message) override;
  void RemoveLastLine() override;
  void SetStatusCaption(std::string_view text) override;
  void SetGauge(int percent) override;
  void SetBusyCursor(bool busy) override;
  void SetInstallEnabled(bool enabled) override;
  bool Confirm(std::string_view question, Buttons buttons) override;
  void Inform(std::string_view message) override;
  void ShowError(std::string_view message) override;
  std::optional<std::string> BrowseForProduct() override;
  void ProcessMessages() override;
  void RunUpdateHelp() override;

 private:
  // Runs a button's command; failures end in the error box.
  void RunCommand(const std::function<void()>& command);
  // Install found a folder it may not write: where this process could be started again
  // with administrator rights, says so and (with a window, in a build that checks
  // releases) asks whether to, and does; otherwise the error box.
  void OfferAdministratorRun(const FolderNotWritable& refused);
  const std::string& TimePrefix();

  PlatformServices services_;
  PresenterSettings settings_;
  std::unique_ptr<UpgradeCommands> commands_;
  MainView* view_ = nullptr;
  StatusLog log_;
  std::int64_t time_prefix_wall_second_ = -1;
  int time_prefix_second_ = -1;
  std::string time_prefix_;
  bool events_processed_ = false;
  std::chrono::steady_clock::time_point events_processed_at_{};
  std::string status_caption_ = "Status: Ready";
  bool install_enabled_ = true;
  bool busy_cursor_ = false;
  int running_commands_ = 0;
  bool close_requested_ = false;
  bool unattended_ = false;
  // The unattended run ended because the product stayed open.
  bool product_still_running_ = false;
  // The last Install ended because a folder needs administrator rights.
  bool needs_administrator_ = false;
  // An updater with administrator rights took over: this one closes quietly.
  bool handed_over_ = false;
  bool command_failed_ = false;
  // The feedback text of the last FormClose.
  std::vector<std::string> MainMemo;
};

}  // namespace quillet
