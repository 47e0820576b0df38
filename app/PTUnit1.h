#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/long_time_format.h"
#include "platform/computer_info.h"
#include "upgrade/command_host.h"
#include "upgrade/upgrade_commands.h"

class QFileDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace quillet {

// The application title: message-box captions and the program's name.
inline constexpr const char* kApplicationTitle = "Quillet Updater";

// What the window is started with, besides the services.
struct WindowSettings {
  std::string update_server;     // scheme and host, e.g. "http://updates.quillet.example"
  std::string feedback_address;  // the maker's feedback e-mail address
  std::string work_folder;       // the temporary folder, ending in the separator
  std::function<ComputerInfo()> read_computer_info = ReadComputerInfo;
};

struct NativePlatform;

// The settings of this build: the built-in update server unless QUILLET_UPDATE_SERVER
// is set in the environment, the built-in feedback address, the platform's temporary
// folder.
WindowSettings BuildWindowSettings(const NativePlatform& platform);

// The updater's one window: three command buttons, the progress gauge, the status
// caption and the status log. It hosts the commands, which run on its thread inside
// the button handlers.
class TForm1 : public QWidget, public CommandHost {
  Q_OBJECT

 public:
  // A window on the given services, which must outlive it.
  TForm1(PlatformServices services, WindowSettings settings, QWidget* parent = nullptr);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // The buttons' commands. A failure that ends one is shown in the error box; the
  // window stays usable.
  void btnInstallClick();
  void btnUpdateHelpClick();
  void btnAboutClick();

  // The HTTP client's progress: the gauge shows received × 100 ÷ length; an unknown
  // (-1) or zero length shows 0.
  void HttpCli1DocData(std::int64_t received, std::int64_t length);

  // Runs as the window closes: offers to prepare the feedback e-mail.
  void FormClose();

  // True while a command runs; a close asked for meanwhile waits until it has ended.
  bool CommandRunning() const { return running_commands_ > 0; }
  UpgradeCommands& commands() { return *commands_; }

  // Writes buffered progress to the status log and gauge now.
  void FlushStatus();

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

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  struct LogEntry {
    QString text;
    bool red = false;
  };

  void FormCreate();
  // Runs a button's command; failures end in the error box.
  void RunCommand(const std::function<void()>& command);
  void AddLogEntry(QString text, bool red);
  // Called after every change of the log or gauge: draws now when the last drawing is
  // long enough ago, else soon.
  void StatusChanged();
  QString TimePrefix();

  PlatformServices services_;
  WindowSettings settings_;
  LongTimeFormat time_format_;
  int time_prefix_second_ = -1;
  QString time_prefix_;
  std::unique_ptr<UpgradeCommands> commands_;

  QPushButton* btnInstall = nullptr;
  QPushButton* btnUpdateHelp = nullptr;
  QPushButton* btnAbout = nullptr;
  QProgressBar* Gauge1 = nullptr;
  QLabel* lblMain = nullptr;
  QTextEdit* Status = nullptr;
  QFileDialog* OpenDialog2 = nullptr;
  // The feedback text.
  std::vector<std::string> MainMemo;

  // The status log as the commands wrote it, and how much of it the widget shows as is.
  std::vector<LogEntry> log_;
  std::size_t log_lines_drawn_ = 0;   // leading entries of log_ the widget shows unchanged
  std::size_t widget_lines_ = 0;      // lines in the widget
  int gauge_value_ = 0;
  QElapsedTimer since_drawn_;
  QTimer draw_timer_;

  int running_commands_ = 0;
  bool busy_cursor_ = false;
  bool close_requested_ = false;
};

}  // namespace quillet
