/*
 * Holds the log lines and the gauge value and sends a view only what differs from what it last
 * got. Changes leave marks that DrawIfDue weighs against the clock and Draw clears; a removed line
 * stays in the list until the next append, removal or drawing settles it.
 */
#include "app/status_log.h"

#include <algorithm>
#include <utility>

namespace quillet {

StatusLog::StatusLog(Clock now) : now_(std::move(now)) {}

void StatusLog::SetView(MainView* view) {
  view_ = view;
  lines_drawn_ = 0;
  lines_pending_ = true;
  // Outside 0 ... 100, so the next Draw sends the gauge whatever its value.
  gauge_drawn_ = -1;
  Draw();
}

void StatusLog::DropRemovedLine() {
  if (!last_line_removed_) return;
  last_line_removed_ = false;
  lines_.pop_back();
  // With 5 lines drawn and the last one replaced, this falls to 4, and the view redraws from index
  // 4 on.
  lines_drawn_ = std::min(lines_drawn_, lines_.size());
  lines_pending_ = true;
}

void StatusLog::Append(std::string_view prefix, std::string_view text, bool red) {
  // Compares in two parts, so an unchanged line costs no new string.
  const auto is_written_again = [&](const LogEntry& removed) {
    const std::string_view line = removed.text;
    return removed.red == red && line.size() == prefix.size() + text.size() &&
           line.substr(0, prefix.size()) == prefix && line.substr(prefix.size()) == text;
  };
  if (last_line_removed_ && is_written_again(lines_.back())) {
    last_line_removed_ = false;
  } else {
    DropRemovedLine();
    std::string line;
    line.reserve(prefix.size() + text.size());
    line.append(prefix).append(text);
    lines_.push_back({std::move(line), red});
    lines_pending_ = true;
  }
  if (draw_next_line_) {
    draw_next_line_ = false;
    Draw();
  } else {
    DrawIfDue();
  }
}

void StatusLog::RemoveLast() {
  DropRemovedLine();
  if (!lines_.empty()) last_line_removed_ = true;
}

void StatusLog::SetGauge(int percent) {
  // Uses the value before clamping: 250 followed by 100 still counts as arriving, though the gauge
  // stays at 100.
  const bool reaches_end = percent == 100 && last_given_ != 100;
  last_given_ = percent;
  gauge_ = std::clamp(percent, 0, 100);
  if (reaches_end) {
    draw_next_line_ = true;
    Draw();
  } else {
    DrawIfDue();
  }
}

void StatusLog::DrawIfDue() {
  if (!lines_pending_ && !last_line_removed_ && gauge_drawn_ == gauge_) return;
  // Before the first drawing there is no time to measure from.
  if (drawn_once_ && now_() - last_drawn_ < kDrawInterval) return;
  Draw();
}

void StatusLog::Draw() {
  DropRemovedLine();
  drawn_once_ = true;
  last_drawn_ = now_();
  if (view_ == nullptr) return;
  if (gauge_drawn_ != gauge_) {
    view_->SetGauge(gauge_);
    gauge_drawn_ = gauge_;
  }
  if (lines_pending_) {
    view_->ShowLogLines(lines_drawn_, lines_);
    lines_drawn_ = lines_.size();
    lines_pending_ = false;
  }
}

}  // namespace quillet
