#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_view.h"

namespace quillet {

// Thrown from a box asked again and again for longer than the run waits: nobody is there
// to close the product, so the run ends.
class ProductStillRunning : public std::runtime_error {
 public:
  explicit ProductStillRunning(std::chrono::seconds waited)
      : std::runtime_error("Tobrin's Quillet is still running after " +
                           std::to_string(waited.count()) + " seconds; nothing was updated") {}
};

// The view of a run with nobody at the keyboard. It answers every box with its default
// button (OK, Yes; the browse dialog picks nothing) and writes the status log to `out`:
// each line once, when the line after it begins (so the progress line that is
// rewritten in place appears only in its final form), before every box and at Finish.
// Boxes are written as "[caption] text -> answer". Whatever is to be shown goes on to
// `shown` as well, the window when one is shown (may be nullptr).
//
// The same information box asked again (the product still open) is answered at a
// person's pace until `product_wait` has passed since it was first asked, then
// ProductStillRunning is thrown. Once a write to `out` fails (a reader that went away)
// nothing more is written, and the run goes on to its end.
class UnattendedView : public MainView {
 public:
  static constexpr std::chrono::seconds kDefaultProductWait{300};

  UnattendedView(std::FILE* out, MainView* shown,
                 std::chrono::seconds product_wait = kDefaultProductWait);

  // Writes the lines not written yet: the end of the run.
  void Finish();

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
  // Writes the lines before `end` not written yet.
  void WriteLines(std::size_t end);
  void WriteBox(std::string_view title, std::string_view text, std::string_view answer);
  // After writing: a failed write ends the output for good.
  void CheckOutput();

  std::FILE* out_;
  MainView* shown_;
  const std::chrono::seconds product_wait_;
  std::chrono::steady_clock::time_point inform_since_;
  bool out_failed_ = false;
  const std::vector<LogEntry>* lines_ = nullptr;  // the presenter's log
  std::size_t written_ = 0;
  std::string last_inform_;
};

}  // namespace quillet
