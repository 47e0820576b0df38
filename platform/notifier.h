#pragma once

// A notification on the user's desktop: how a run that nobody watches tells the person
// that something changed or that they are needed, without a window.

#include <chrono>
#include <memory>
#include <string>

namespace quillet {

struct Notification {
  std::string title;
  std::string body;
  // The person is asked to choose it (to open the window): the notifier then waits
  // for that.
  bool asks_to_be_chosen = false;
};

enum class NotificationResult {
  kNotShown,  // the desktop has no notification service, or it refused
  kShown,     // shown; not chosen (or not to be chosen) within the wait
  kChosen,    // the person chose it
};

class Notifier {
 public:
  virtual ~Notifier() = default;

  // Shows `notification` for at most `wait`. Returns once it no longer needs this
  // process: at once where the desktop keeps it by itself and nothing is to be chosen,
  // else as soon as the person chooses or dismisses it or the desktop lets it go, and at
  // the latest when the wait is over, having taken it away. Never throws: a desktop
  // without a notification service is no failure of the run. `why`, when not null, gets
  // the reason for kNotShown.
  virtual NotificationResult Show(const Notification& notification,
                                  std::chrono::milliseconds wait, std::string* why) = 0;
};

// Linux: the desktop's notification service on the session bus
// (org.freedesktop.Notifications). Windows: a balloon of an icon in the notification
// area, the program's own.
std::unique_ptr<Notifier> MakeNativeNotifier();

}  // namespace quillet
