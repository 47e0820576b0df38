#include "app/presenter.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <utility>

#include "app/feedback.h"
#include "app/unattended_view.h"
#include "platform/file.h"
#include "platform/native_platform.h"
#include "upgrade/crc32.h"

namespace quillet {

namespace {

constexpr std::string_view kCaption = "Quillet Upgrader V2.0 \u00a9 2026 Marnhold Labs";
constexpr std::string_view kAboutText =
    "Quillet Upgrader V2.0.  This program upgrades Tobrins Quillet to the latest version.  "
    "For news, help and our other products, visit Marnhold Labs on the web at "
    "https://www.marnhold-labs.example/";
constexpr const char* kConfirmTitle = "Confirm";
constexpr const char* kProductFolder = "c:\\program files\\marnhold\\tobrin's quillet";

std::string WithoutTrailingSlashes(std::string server) {
  while (!server.empty() && server.back() == '/') server.pop_back();
  return server;
}

}  // namespace

PresenterSettings BuildPresenterSettings(const NativePlatform& platform) {
  PresenterSettings settings;
  settings.update_server = QUILLET_DEFAULT_UPDATE_SERVER;
  if (const char* server = std::getenv("QUILLET_UPDATE_SERVER"); server && *server) {
    settings.update_server = server;
  }
  settings.update_server = WithoutTrailingSlashes(std::move(settings.update_server));
  settings.feedback_address = QUILLET_DEFAULT_FEEDBACK_ADDRESS;
  settings.work_folder = platform.work_folder;
  return settings;
}

Presenter::Presenter(PlatformServices services, PresenterSettings settings)
    : services_(services), settings_(std::move(settings)), log_(settings_.now) {
  if (!settings_.cancel_transfers) settings_.cancel_transfers = [this] { services_.http.Cancel(); };
  commands_ = std::make_unique<UpgradeCommands>(*this, services_, settings_.update_server,
                                                settings_.work_folder);
  if (settings_.after_self_update) commands_->ContinueAfterSelfUpdate();
  services_.http.SetPumpHandler([this] { ProcessMessages(); });
  services_.http.SetProgressHandler(
      [this](std::int64_t received, std::int64_t length) { HttpCli1DocData(received, length); });
}

Presenter::~Presenter() {
  services_.http.SetPumpHandler(nullptr);
  services_.http.SetProgressHandler(nullptr);
}

void Presenter::SetView(MainView* view) {
  view_ = view;
  log_.SetView(view);
  if (view_ == nullptr) return;
  view_->SetWindowCaption(kCaption);
  view_->SetStatusCaption(status_caption_);
  view_->SetInstallEnabled(install_enabled_);
  view_->SetBusyCursor(busy_cursor_);
}

// --- Commands -------------------------------------------------------------------------

void Presenter::RunCommand(const std::function<void()>& command) {
  ++running_commands_;
  try {
    command();
  } catch (const FolderNotWritable& refused) {
    OfferAdministratorRun(refused);
  } catch (const ProductStillRunning& waited) {
    // Nobody there to close the product: the run ends without having changed anything.
    product_still_running_ = true;
    LogLine(" " + std::string(waited.what()));
  } catch (const std::exception& error) {
    command_failed_ = true;
    ShowError(error.what());
  } catch (...) {
    command_failed_ = true;
    ShowError("The command ended with an unexpected error.");
  }
  --running_commands_;
  FlushStatus();
  if (running_commands_ == 0) {
    SetBusyCursor(false);
    if (close_requested_) {
      close_requested_ = false;
      if (view_) view_->Close();
    }
  }
}

void Presenter::OfferAdministratorRun(const FolderNotWritable& refused) {
  Elevation& elevation = services_.elevation;
  // With administrator rights already, or where there are none to be had, the folder
  // simply cannot be written.
  if (!elevation.CanStartAsAdministrator()) {
    command_failed_ = true;
    ShowError(refused.what());
    return;
  }
  needs_administrator_ = true;
  LogLine(" Administrator rights are needed to update " + refused.folder());
  SetStatusCaption("Status: Administrator rights are needed");
  // Nobody to consent: the exit status says what to do.
  if (unattended_) return;
  if (!services_.signatures.required()) {
    // Unchecked files written with administrator rights would let any program of the
    // user's write into the protected folder through the updater.
    LogRedLine(
        " This updater does not check releases with a signature, so it does not update as "
        "administrator");
    return;
  }
  // What this Install went by, whatever changes while the question is up.
  const HandOver hand_over = CollectHandOver(services_.settings);
  if (!Confirm("Administrator rights are needed to update the files in \"" + refused.folder() +
                   "\".  Do you want to continue as administrator?",
               Buttons::kYesNo)) {
    return;
  }
  if (!elevation.StartAsAdministrator(hand_over)) {
    LogLine(" Quillet Updater was not started as administrator");
    return;
  }
  // The updater started as administrator goes on: this window closes without the
  // feedback question, once the command has wound up.
  LogLine(" Continuing as administrator");
  handed_over_ = true;
  close_requested_ = true;
}

void Presenter::btnInstallClick() {
  RunCommand([this] {
    commands_->btnInstallClick();
    // The new program goes on with the run: this window closes without the feedback
    // question once the command has wound up.
    if (commands_->install_summary().updater_replaced) {
      handed_over_ = true;
      close_requested_ = true;
    }
  });
}

void Presenter::btnUpdateHelpClick() {
  RunCommand([this] { commands_->btnUpdateHelpClick(); });
}

void Presenter::btnAboutClick() { Inform(kAboutText); }

void Presenter::HttpCli1DocData(std::int64_t received, std::int64_t length) {
  // A zero length would divide by zero; like an unknown one it shows 0.
  SetGauge(length > 0 ? static_cast<int>(std::clamp<std::int64_t>(received * 100 / length, -1, 101))
                      : 0);
}

ExitStatus Presenter::RunUnattended() {
  unattended_ = true;
  command_failed_ = false;
  product_still_running_ = false;
  needs_administrator_ = false;
  btnInstallClick();
  if (product_still_running_) return ExitStatus::kProductRunning;
  if (needs_administrator_) return ExitStatus::kNeedsAdministrator;
  if (command_failed_) return ExitStatus::kFailed;
  const InstallSummary& summary = commands_->install_summary();
  // The new program's run has the say.
  if (summary.updater_replaced) return ExitStatus::kDone;
  if (summary.connection_error) return ExitStatus::kConnectionError;
  if (summary.up_to_date) return ExitStatus::kDone;
  if (summary.files_tried == 0) return ExitStatus::kNoInstalledCopy;
  return summary.files_upgraded == summary.files_tried ? ExitStatus::kDone
                                                       : ExitStatus::kFileNotUpgraded;
}

// --- Status log, caption and gauge ------------------------------------------------------

const std::string& Presenter::TimePrefix() {
  // Progress lines come by the thousand each second: the time of day is read, and
  // formatted, once a second.
  const std::int64_t wall_second = settings_.wall_second();
  if (wall_second == time_prefix_wall_second_) return time_prefix_;
  time_prefix_wall_second_ = wall_second;
  const int second = settings_.local_time_of_day();
  if (second != time_prefix_second_) {
    time_prefix_second_ = second;
    time_prefix_ = FormatLongTime(settings_.time_format, second / 3600 % 24, second / 60 % 60,
                                  second % 60);
  }
  return time_prefix_;
}

void Presenter::LogLine(std::string_view message) { log_.Append(TimePrefix(), message, false); }

void Presenter::AppendLine(std::string_view text) { log_.Append({}, text, false); }

void Presenter::LogRedLine(std::string_view message) { log_.Append(TimePrefix(), message, true); }

void Presenter::RemoveLastLine() { log_.RemoveLast(); }

void Presenter::SetStatusCaption(std::string_view text) {
  status_caption_ = text;
  if (view_) view_->SetStatusCaption(text);
}

void Presenter::SetGauge(int percent) { log_.SetGauge(percent); }

void Presenter::SetBusyCursor(bool busy) {
  if (busy == busy_cursor_) return;
  busy_cursor_ = busy;
  if (view_) view_->SetBusyCursor(busy);
}

void Presenter::SetInstallEnabled(bool enabled) {
  install_enabled_ = enabled;
  if (view_) view_->SetInstallEnabled(enabled);
}

// --- Boxes and the browse dialog ---------------------------------------------------------

bool Presenter::Confirm(std::string_view question, Buttons buttons) {
  FlushStatus();
  return view_ && view_->Ask(kConfirmTitle, question, buttons);
}

void Presenter::Inform(std::string_view message) {
  FlushStatus();
  if (view_) view_->Inform(kApplicationTitle, message);
}

void Presenter::ShowError(std::string_view message) {
  FlushStatus();
  if (view_) view_->ShowError(kApplicationTitle, message);
}

std::optional<std::string> Presenter::BrowseForProduct() {
  FlushStatus();
  if (view_ == nullptr) return std::nullopt;
  // The product's usual folder where this machine has it, else the user's home.
  std::string folder;
  if (std::optional<std::string> mapped = services_.paths.ToNativePath(kProductFolder)) {
    if (IsFolder(*mapped)) folder = *mapped;
  }
  return view_->Browse(folder);
}

void Presenter::ProcessMessages() {
  log_.DrawIfDue();
  const std::chrono::steady_clock::time_point now = settings_.now();
  if (!events_processed_ || now - events_processed_at_ >= kEventInterval) {
    events_processed_ = true;
    events_processed_at_ = now;
    if (view_) view_->ProcessEvents();
  }
  // Once the user has asked to close, a transfer the command starts later ends at its
  // first wait too: the window closes as soon as the command has wound up.
  if (close_requested_ && running_commands_ > 0 && settings_.cancel_transfers) {
    settings_.cancel_transfers();
  }
}

void Presenter::RunUpdateHelp() { commands_->btnUpdateHelpClick(); }

// --- Closing -----------------------------------------------------------------------------

bool Presenter::CloseRequested() {
  if (running_commands_ > 0) {
    close_requested_ = true;
    if (settings_.cancel_transfers) settings_.cancel_transfers();
    return false;
  }
  // An administrator's window offers no e-mail: it would start the user's mail program,
  // and read files, with administrator rights.
  if (!unattended_ && !handed_over_ && !services_.elevation.IsAdministratorRun()) FormClose();
  return true;
}

void Presenter::FormClose() {
  try {
    const std::string path = services_.settings.ReadText("path");
    const std::string regpath = services_.settings.ReadText("regpath");

    if (!Confirm("Would you like to leave us some feedback?", Buttons::kYesNo)) return;

    auto checksum = [this](const std::string& dos_path) -> std::uint32_t {
      if (dos_path.empty()) return 0;
      const std::optional<std::string> native = services_.paths.ToNativePath(dos_path);
      return native ? FileCrc32(*native).crc : 0;
    };
    FeedbackFacts facts;
    facts.regpath_crc = checksum(regpath);
    facts.path_crc = checksum(path);
    facts.computer = settings_.read_computer_info ? settings_.read_computer_info() : ComputerInfo{};
    if (view_) {
      facts.bios_date = view_->ShortDate(facts.computer.bios_year, facts.computer.bios_month,
                                         facts.computer.bios_day);
      const ScreenFacts screen = view_->Screen();
      facts.screen_width = screen.width;
      facts.screen_height = screen.height;
      facts.bits_per_pixel = screen.bits_per_pixel;
      facts.monitors = screen.monitors;
    }
    MainMemo = FeedbackLines(facts);
    services_.desktop.OpenUrl(FeedbackMailAddress(settings_.feedback_address, MainMemo));
  } catch (const std::exception& error) {
    // A settings value of the wrong type: say so, and close without the feedback.
    ShowError(error.what());
  }
}

}  // namespace quillet
