/*
 * Writes the log and the boxes as text and answers the boxes itself, while drawing calls go on to
 * a shown window if there is one. The newest line waits until another follows, a box is written or
 * Finish is called. The view keeps a pointer to the caller's log lines, which must stay alive for
 * those later writes.
 */
#include "app/unattended_view.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace quillet {

UnattendedView::UnattendedView(std::FILE* out, MainView* shown, std::chrono::seconds product_wait)
    : out_(out), shown_(shown), product_wait_(product_wait) {}

void UnattendedView::CheckOutput() {
  // The flush makes a closed pipe show up here. After a failure nothing more is written, but the
  // run goes on.
  if (std::fflush(out_) != 0 || std::ferror(out_) != 0) out_failed_ = true;
}

void UnattendedView::WriteLines(std::size_t end) {
  if (lines_ == nullptr) return;
  end = std::min(end, lines_->size());
  for (; written_ < end && !out_failed_; ++written_) {
    const std::string& text = (*lines_)[written_].text;
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
    if (std::ferror(out_) != 0) out_failed_ = true;
  }
  if (!out_failed_) CheckOutput();
}

void UnattendedView::Finish() {
  if (lines_) WriteLines(lines_->size());
}

void UnattendedView::WriteBox(std::string_view title, std::string_view text,
                              std::string_view answer) {
  // Brings out the held line first, so the box stands after the log lines shown before it.
  Finish();
  if (out_failed_) return;
  // The texts need not end in a null character, so each is printed by its length, as in "[Title]
  // Question -> Yes".
  std::fprintf(out_, "[%.*s] %.*s -> %.*s\n", static_cast<int>(title.size()), title.data(),
               static_cast<int>(text.size()), text.data(), static_cast<int>(answer.size()),
               answer.data());
  CheckOutput();
}

void UnattendedView::ShowLogLines(std::size_t first, const std::vector<LogEntry>& lines) {
  lines_ = &lines;
  // A line already written and then replaced is written again as it now reads.
  written_ = std::min(written_, first);
  // Of 3 lines, 0 and 1 are written and 2 is held; if it is then replaced, `first` is 2 and only
  // the new text comes out.
  if (!lines.empty()) WriteLines(lines.size() - 1);
  if (shown_) shown_->ShowLogLines(first, lines);
}

void UnattendedView::SetGauge(int percent) {
  if (shown_) shown_->SetGauge(percent);
}

void UnattendedView::SetStatusCaption(std::string_view text) {
  if (shown_) shown_->SetStatusCaption(text);
}

void UnattendedView::SetWindowCaption(std::string_view text) {
  if (shown_) shown_->SetWindowCaption(text);
}

void UnattendedView::SetInstallEnabled(bool enabled) {
  if (shown_) shown_->SetInstallEnabled(enabled);
}

void UnattendedView::SetBusyCursor(bool busy) {
  if (shown_) shown_->SetBusyCursor(busy);
}

bool UnattendedView::Ask(std::string_view title, std::string_view question, Buttons buttons) {
  // Always accepts, since nobody is there to choose.
  WriteBox(title, question, buttons == Buttons::kYesNo ? "Yes" : "OK");
  return true;
}

void UnattendedView::Inform(std::string_view title, std::string_view message) {
  if (message == last_inform_) {
    // The same box again: the product is still running and is asked to close. Look
    // again at a person's pace instead of filling the output, for a while.
    if (std::chrono::steady_clock::now() - inform_since_ >= product_wait_) {
      // Repeats leave inform_since_ alone, so the wait runs from the first box; with a wait of 0
      // the first repeat already throws.
      throw ProductStillRunning(product_wait_);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return;
  }
  last_inform_ = message;
  inform_since_ = std::chrono::steady_clock::now();
  WriteBox(title, message, "OK");
}

void UnattendedView::ShowError(std::string_view title, std::string_view message) {
  WriteBox(title, message, "OK");
}

std::optional<std::string> UnattendedView::Browse(const std::string&) {
  // Printed as cancelled: nobody can pick a file, and nullopt says that none was.
  WriteBox("Open", "quillet.exe", "Cancel");
  return std::nullopt;
}

void UnattendedView::ProcessEvents() {
  if (shown_) shown_->ProcessEvents();
}

ScreenFacts UnattendedView::Screen() { return shown_ ? shown_->Screen() : ScreenFacts{}; }

std::string UnattendedView::ShortDate(int year, int month, int day) {
  return shown_ ? shown_->ShortDate(year, month, day) : std::string();
}

void UnattendedView::Close() {
  if (shown_) shown_->Close();
}

}  // namespace quillet
