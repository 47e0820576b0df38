#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_view.h"

namespace quillet {

// The status log and the gauge as the commands wrote them, and what the view has been
// shown of them. Progress can arrive hundreds of thousands of times in one apply, each
// time rewriting the last line, mostly as it was: a line removed and written again
// unchanged is no change, the view is redrawn at most about 20 times a second, and
// whatever is left over is drawn by the next Draw.
class StatusLog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kDrawInterval{50};

  explicit StatusLog(Clock now);

  // Where changes are drawn; nullptr draws nothing. The new view is shown everything.
  void SetView(MainView* view);

  // Appends the line `prefix` followed by `text`.
  void Append(std::string_view prefix, std::string_view text, bool red);
  // Removes the last line; nothing on an empty log. Drawn by the next call that draws.
  void RemoveLast();
  // Clamps to 0 ... 100. Arriving at exactly 100 is drawn at once, and so is the line
  // that follows (" Processing 100%"), so the end of a transfer or an apply shows.
  // Values past 100 (an old file longer than the patch body) and 100 repeated are
  // throttled like any other.
  void SetGauge(int percent);

  // Draws what changed now / only when the last drawing is long enough ago.
  void Draw();
  void DrawIfDue();

 private:
  // Removes the line RemoveLast kept, if any.
  void DropRemovedLine();

  Clock now_;
  MainView* view_ = nullptr;
  std::vector<LogEntry> lines_;
  // The last of `lines_` is removed, but kept until the next line is known: written
  // again as it was, it is not redrawn.
  bool last_line_removed_ = false;
  // Leading lines the view shows unchanged.
  std::size_t lines_drawn_ = 0;
  bool lines_pending_ = false;
  int gauge_ = 0;
  int last_given_ = 0;  // the last value given, before clamping
  bool draw_next_line_ = false;
  int gauge_drawn_ = 0;
  bool drawn_once_ = false;
  std::chrono::steady_clock::time_point last_drawn_{};
};

}  // namespace quillet
