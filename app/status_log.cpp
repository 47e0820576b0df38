#include "app/status_log.h"

#include <algorithm>
#include <utility>

namespace quillet {

StatusLog::StatusLog(Clock now) : now_(std::move(now)) {}

void StatusLog::SetView(MainView* view) {
  view_ = view;
  lines_drawn_ = 0;
  lines_pending_ = true;
  gauge_drawn_ = -1;
  Draw();
}

void StatusLog::Append(std::string text, bool red) {
  lines_.push_back({std::move(text), red});
  lines_pending_ = true;
  if (draw_next_line_) {
    draw_next_line_ = false;
    Draw();
  } else {
    DrawIfDue();
  }
}

void StatusLog::RemoveLast() {
  if (lines_.empty()) return;
  lines_.pop_back();
  lines_drawn_ = std::min(lines_drawn_, lines_.size());
  lines_pending_ = true;
  DrawIfDue();
}

void StatusLog::SetGauge(int percent) {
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
  if (!lines_pending_ && gauge_drawn_ == gauge_) return;
  if (drawn_once_ && now_() - last_drawn_ < kDrawInterval) return;
  Draw();
}

void StatusLog::Draw() {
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
