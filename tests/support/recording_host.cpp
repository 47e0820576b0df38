/*
 * Turns each call a command makes on its host into test data: most calls add to a list or counter
 * of their own and also to the shared trail of events, which keeps the order across kinds.
 * ProcessMessages is the exception: it stores only the length of the trail at that moment, and
 * ProcessMessagesBetween later uses these lengths to place the calls between two log lines.
 */
#include "tests/support/recording_host.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "upgrade/upgrade_commands.h"

namespace quillet::testing {

void RecordingHost::LogLine(std::string_view message) {
  lines.push_back(std::string(kTime) + std::string(message));
  events.push_back("log: " + lines.back());
}

void RecordingHost::AppendLine(std::string_view text) {
  lines.emplace_back(text);
  events.push_back("log: " + lines.back());
}

void RecordingHost::LogRedLine(std::string_view message) {
  lines.push_back(std::string(kRed) + std::string(kTime) + std::string(message));
  events.push_back("log: " + lines.back());
}

void RecordingHost::RemoveLastLine() {
  // Only the shown log shrinks; the line's "log: " event stays in the trail, so
  // ProcessMessagesBetween still finds it.
  if (!lines.empty()) lines.pop_back();
  events.push_back("remove");
}

void RecordingHost::SetStatusCaption(std::string_view text) {
  captions.emplace_back(text);
  events.push_back("caption: " + captions.back());
}

void RecordingHost::SetGauge(int percent) {
  // Clamped before it is kept, so 130 is recorded as 100 and -5 as 0.
  gauge.push_back(std::clamp(percent, 0, 100));
  events.push_back("gauge: " + std::to_string(gauge.back()));
}

void RecordingHost::SetBusyCursor(bool value) {
  busy = value;
  events.push_back(value ? "cursor: busy" : "cursor: normal");
}

void RecordingHost::SetInstallEnabled(bool enabled) {
  install_enabled = enabled;
  // Counts calls, not changes: disabling twice in a row counts two.
  if (!enabled) ++install_disabled_count;
  events.push_back(enabled ? "install: enabled" : "install: disabled");
}

bool RecordingHost::Confirm(std::string_view question, Buttons buttons) {
  questions.emplace_back(question);
  question_buttons.push_back(buttons);
  events.push_back("ask: " + questions.back());
  if (answers.empty()) return default_answer;
  bool answer = answers.front();
  answers.pop_front();
  return answer;
}

void RecordingHost::Inform(std::string_view message) {
  informs.emplace_back(message);
  events.push_back("inform: " + informs.back());
  // Runs after the recording, so the callback already finds this message in `informs` and
  // `events`.
  if (on_inform) on_inform(message);
}

void RecordingHost::ShowError(std::string_view message) {
  errors.emplace_back(message);
  events.push_back("error: " + errors.back());
}

std::optional<std::string> RecordingHost::BrowseForProduct() {
  ++browse_count;
  events.push_back("browse");
  return browse_answer;
}

void RecordingHost::ProcessMessages() {
  ++process_messages_count;
  process_messages_at_.push_back(events.size());
  if (on_process_messages) on_process_messages();
}

int RecordingHost::ProcessMessagesBetween(std::string_view from, std::string_view to) const {
  const auto logged = [](std::string_view line) {
    return [entry = "log: " + std::string(line)](const std::string& event) { return event == entry; };
  };
  const auto start = std::find_if(events.begin(), events.end(), logged(from));
  if (start == events.end()) return -1;
  const auto end = std::find_if(start + 1, events.end(), logged(to));
  if (end == events.end()) return -1;
  // A call stored as n came after n events. With `from` at index 0 and `to` at index 2, first is 1
  // and last is 2, so calls stored as 1 or 2 count, and one stored as 3 came after `to`.
  const auto first = static_cast<std::size_t>(start - events.begin()) + 1;
  const auto last = static_cast<std::size_t>(end - events.begin());
  return static_cast<int>(std::count_if(process_messages_at_.begin(), process_messages_at_.end(),
                                        [&](std::size_t at) { return at >= first && at <= last; }));
}

void RecordingHost::RunUpdateHelp() {
  ++update_help_runs;
  events.push_back("update help");
  // Attach must come first; without it the test fails here instead of calling through a null
  // pointer.
  if (commands_ == nullptr) {
    ADD_FAILURE() << "RunUpdateHelp without attached commands";
    return;
  }
  commands_->btnUpdateHelpClick();
}

}  // namespace quillet::testing
