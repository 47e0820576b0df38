// The notification-area balloon, shown through the real shell (under Wine: its
// notification area), and the person's click on it stood in for by the icon's message.

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/notifier.h"
#include "platform/notifier_win32.h"

namespace quillet {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

Notification Balloon(bool asks_to_be_chosen) {
  return {"Quillet Updater", "Tobrin's Quillet was updated to 2.1.0.5.", asks_to_be_chosen};
}

// Sends the icon's event `event` once its window exists, as the shell does for a click;
// false when no such window came within the bound.
bool SendIconEventWhenShown(UINT event) {
  const auto until = steady_clock::now() + std::chrono::seconds(10);
  while (steady_clock::now() < until) {
    if (HWND window = FindWindowW(kNotificationWindowClass, nullptr)) {
      return PostMessageW(window, kNotificationIconMessage, 1, event) != 0;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

TEST(NotifierWin32Test, ABalloonIsShownAndItsIconRemovedWithinTheBound) {
  std::string why;
  const auto start = steady_clock::now();
  const NotificationResult result = MakeNativeNotifier()->Show(Balloon(false), milliseconds(1500), &why);
  EXPECT_EQ(result, NotificationResult::kShown) << why;
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(FindWindowW(kNotificationWindowClass, nullptr), nullptr) << "the icon's window stayed";
}

TEST(NotifierWin32Test, TheBalloonsEndEndsTheWait) {
  std::atomic<bool> sent{false};
  std::thread shell([&] { sent = SendIconEventWhenShown(NIN_BALLOONTIMEOUT); });
  const auto start = steady_clock::now();
  std::string why;
  EXPECT_EQ(MakeNativeNotifier()->Show(Balloon(false), std::chrono::minutes(2), &why),
            NotificationResult::kShown)
      << why;
  shell.join();
  EXPECT_TRUE(sent);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(NotifierWin32Test, AClickChoosesOneThatAsksForThePerson) {
  struct Case {
    const char* name;
    UINT event;
  };
  // The balloon clicked, or the icon after the balloon has gone.
  for (const Case& c : {Case{"balloon", NIN_BALLOONUSERCLICK}, Case{"icon", WM_LBUTTONUP}}) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> sent{false};
    std::thread person([&] {
      sent = SendIconEventWhenShown(NIN_BALLOONTIMEOUT) && SendIconEventWhenShown(c.event);
    });
    std::string why;
    EXPECT_EQ(MakeNativeNotifier()->Show(Balloon(true), std::chrono::minutes(2), &why),
              NotificationResult::kChosen)
        << why;
    person.join();
    EXPECT_TRUE(sent);
  }
}

TEST(NotifierWin32Test, NobodyChoosingItEndsWithTheWait) {
  std::string why;
  const auto start = steady_clock::now();
  EXPECT_EQ(MakeNativeNotifier()->Show(Balloon(true), milliseconds(800), &why),
            NotificationResult::kShown)
      << why;
  EXPECT_GE(steady_clock::now() - start, milliseconds(800));
  EXPECT_EQ(FindWindowW(kNotificationWindowClass, nullptr), nullptr);
}

}  // namespace
}  // namespace quillet
