#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "upgrade/command_host.h"

namespace quillet {
class UpgradeCommands;
}

namespace quillet::testing {

// A command host that keeps everything a command shows and answers its questions from a
// script. The status log is kept as the window would show it: time-stamped lines carry
// kTime in place of the time, red lines start with kRed.
class RecordingHost : public CommandHost {
 public:
  static constexpr std::string_view kTime = "<time>";
  static constexpr std::string_view kRed = "<red>";

  // The commands that RunUpdateHelp calls back into.
  void Attach(UpgradeCommands* commands) { commands_ = commands; }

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

  // The status log's lines as shown now.
  std::vector<std::string> lines;
  // Every caption set, in order; caption() is the one shown now.
  std::vector<std::string> captions;
  std::string caption() const { return captions.empty() ? std::string() : captions.back(); }
  // Every gauge value shown (after clamping), in order.
  std::vector<int> gauge;
  bool busy = false;
  bool install_enabled = true;
  int install_disabled_count = 0;
  // The questions, information and error messages, in order.
  std::vector<std::string> questions;
  std::vector<Buttons> question_buttons;
  std::vector<std::string> informs;
  std::vector<std::string> errors;
  int browse_count = 0;
  int process_messages_count = 0;
  int update_help_runs = 0;
  // Everything above as one ordered trail ("log: ...", "ask: ...", "inform: ...",
  // "caption: ...", "remove", "update help"...), for checks on the order of events.
  std::vector<std::string> events;

  // How often pending events were processed after the first status-log line `from` and
  // before the first line `to` that follows it (lines as in `lines`, with kTime); -1 when
  // either line never appeared. Shows where a command stays responsive.
  int ProcessMessagesBetween(std::string_view from, std::string_view to) const;

  // Answers to Confirm, taken in order; `default_answer` once they run out.
  std::deque<bool> answers;
  bool default_answer = true;
  // What the browse dialog picks.
  std::optional<std::string> browse_answer;
  // Run after an information box was recorded (the user acting before pressing OK).
  std::function<void(std::string_view message)> on_inform;
  // Run at every ProcessMessages: events the window would handle meanwhile.
  std::function<void()> on_process_messages;

 private:
  UpgradeCommands* commands_ = nullptr;
  // The number of events recorded at each ProcessMessages.
  std::vector<std::size_t> process_messages_at_;
};

}  // namespace quillet::testing
