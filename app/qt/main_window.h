#pragma once

#include <QWidget>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_view.h"
#include "app/presenter.h"

class QFileDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace quillet {

// The updater's one window as Qt widgets: three command buttons, the progress gauge,
// the status caption and the status log. It owns its Presenter, makes itself the
// presenter's view and hands it every click and close.
class MainWindow : public QWidget, public MainView {
  Q_OBJECT

 public:
  // `services` must outlive the window.
  MainWindow(PlatformServices services, PresenterSettings settings, QWidget* parent = nullptr);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  Presenter& presenter() { return *presenter_; }

  // MainView
  void ShowLogLines(std::size_t first, const std::vector<LogEntry>& lines) override;
  void SetGauge(int percent) override;
  void SetStatusCaption(std::string_view text) override;
  void SetWindowCaption(std::string_view text) override;
  void SetInstallEnabled(bool enabled) override;
  void SetBusyCursor(bool busy) override;
  bool Ask(std::string_view title, std::string_view question, Buttons buttons) override;
  void Inform(std::string_view title, std::string_view message) override;
  void ShowError(std::string_view title, std::string_view message) override;
  std::optional<std::string> Browse(const std::string& start_folder) override;
  void ProcessEvents() override;
  ScreenFacts Screen() override;
  std::string ShortDate(int year, int month, int day) override;
  void Close() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();

  QPushButton* btnInstall = nullptr;
  QPushButton* btnUpdateHelp = nullptr;
  QPushButton* btnAbout = nullptr;
  QProgressBar* Gauge1 = nullptr;
  QLabel* lblMain = nullptr;
  QTextEdit* Status = nullptr;
  QFileDialog* OpenDialog2 = nullptr;
  std::size_t status_lines_ = 0;  // lines in the Status widget
  bool busy_cursor_ = false;

  std::unique_ptr<Presenter> presenter_;
};

}  // namespace quillet
