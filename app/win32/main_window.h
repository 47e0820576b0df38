#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_view.h"
#include "app/presenter.h"
#include "app/startup.h"

namespace quillet {

// The updater's one window on plain Win32: three command buttons, the progress gauge,
// the status caption and the status log. A thin view: it owns its Presenter, makes itself
// the presenter's view and hands it every click and close. Everything runs on the
// thread that made it.
class MainWindow : public AppWindow, public MainView {
 public:
  // `services` must outlive the window.
  MainWindow(HINSTANCE instance, PlatformServices services, PresenterSettings settings);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND handle() const { return window_; }

  // AppWindow
  Presenter& presenter() override { return *presenter_; }
  MainView& view() override { return *this; }
  void Show() override;
  bool SavePicture(const std::string& path) override;
  int RunUntilClosed() override;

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

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void FormCreate();
  // Places the controls and makes the fonts for `dpi` pixels per inch.
  void Layout(UINT dpi);
  int Scaled(int pixels) const;
  // Tab, Shift+Tab and Enter, as a dialog has them; true when `message` was one.
  bool HandleDialogKey(const MSG& message);
  // Handles one message taken from the queue.
  void Dispatch(MSG& message);
  void SizeCaptionToText();

  HINSTANCE instance_;
  HWND window_ = nullptr;
  HWND btnInstall = nullptr;
  HWND btnUpdateHelp = nullptr;
  HWND btnAbout = nullptr;
  HWND Gauge1 = nullptr;
  HWND lblMain = nullptr;
  HWND Status = nullptr;
  HWND focus_ = nullptr;  // the control to focus again when the window is activated
  struct Fonts;
  std::unique_ptr<Fonts> fonts_;
  HFONT font_ = nullptr;  // the window's font, as given by WM_SETFONT
  UINT dpi_ = 96;
  std::size_t status_lines_ = 0;  // lines in the Status control
  bool busy_cursor_ = false;
  bool quit_on_destroy_ = true;
  bool quit_seen_ = false;
  int quit_code_ = 0;

  std::unique_ptr<Presenter> presenter_;
};

}  // namespace quillet
