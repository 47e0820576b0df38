#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_view.h"

namespace quillet::testing {

// A view that keeps what it is shown and answers the boxes from a script.
class FakeView : public MainView {
 public:
  struct Box {
    std::string kind;  // "ask", "inform", "error"
    std::string title;
    std::string text;
  };

  // The status log as shown, and how often it was redrawn.
  std::vector<LogEntry> lines;
  int redraws = 0;
  std::vector<int> gauge;  // every value shown, in order
  std::string status_caption;
  std::string window_caption;
  bool install_enabled = false;
  bool busy = false;
  std::vector<Box> boxes;
  std::vector<Buttons> ask_buttons;
  std::vector<std::string> browse_folders;
  int close_calls = 0;
  ScreenFacts screen{1920, 1080, 24, 2};

  // Answers to Ask, in order; true (OK, Yes) once they run out. `on_box` runs while a
  // box is up (the user acting meanwhile).
  std::deque<bool> answers;
  std::function<void(const Box&)> on_box;
  std::function<void()> on_process_events;

  void ShowLogLines(std::size_t first, const std::vector<LogEntry>& shown) override {
    ++redraws;
    lines.resize(std::min(first, lines.size()));
    lines.insert(lines.end(), shown.begin() + static_cast<std::ptrdiff_t>(lines.size()),
                 shown.end());
  }
  void SetGauge(int percent) override { gauge.push_back(percent); }
  void SetStatusCaption(std::string_view text) override { status_caption = text; }
  void SetWindowCaption(std::string_view text) override { window_caption = text; }
  void SetInstallEnabled(bool enabled) override { install_enabled = enabled; }
  void SetBusyCursor(bool on) override { busy = on; }
  bool Ask(std::string_view title, std::string_view question, Buttons buttons) override {
    ask_buttons.push_back(buttons);
    Record("ask", title, question);
    if (answers.empty()) return true;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void Inform(std::string_view title, std::string_view message) override {
    Record("inform", title, message);
  }
  void ShowError(std::string_view title, std::string_view message) override {
    Record("error", title, message);
  }
  std::optional<std::string> Browse(const std::string& start_folder) override {
    browse_folders.push_back(start_folder);
    return std::nullopt;
  }
  void ProcessEvents() override {
    if (on_process_events) on_process_events();
  }
  ScreenFacts Screen() override { return screen; }
  std::string ShortDate(int year, int month, int day) override {
    return std::to_string(month) + "/" + std::to_string(day) + "/" + std::to_string(year % 100);
  }
  void Close() override { ++close_calls; }

  // The texts of the log lines, in order.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const LogEntry& line : lines) texts.push_back(line.text);
    return texts;
  }

 private:
  void Record(std::string kind, std::string_view title, std::string_view text) {
    boxes.push_back({std::move(kind), std::string(title), std::string(text)});
    if (on_box) on_box(boxes.back());
  }
};

}  // namespace quillet::testing
