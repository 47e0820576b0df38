// The desktop's notification service over the session bus. Without one, the notifier
// says why and returns at once. With a real notification daemon (dunst on the bus that
// tests/e2e/notification_e2e_test.sh starts, named in QUILLET_TEST_NOTIFICATION_BUS) the
// person's choice, a dismissal and nobody at all are stood in for by dunstctl.

#include "platform/notifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace quillet::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

Notification AsksForThePerson() {
  return {"Quillet Updater",
          "Updating Tobrin's Quillet to 2.1.0.5 needs administrator rights. Click here to "
          "continue.",
          true};
}

TEST(NotifierTest, WithoutASessionBusNothingIsShownAndTheCallSaysWhy) {
  TempDir dir;
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir.Join("no-bus")).c_str());
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
  std::string why;
  const auto start = steady_clock::now();
  EXPECT_EQ(MakeNativeNotifier()->Show(AsksForThePerson(), std::chrono::minutes(10), &why),
            NotificationResult::kNotShown);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_NE(why.find("session bus"), std::string::npos) << why;
}

// dunstctl's answer to `command`, or "" when it failed.
std::string Dunstctl(const std::string& command) {
  std::FILE* pipe = popen(("dunstctl " + command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return "";
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  return pclose(pipe) == 0 ? output : "";
}

// Runs `command` once dunst shows a notification, within a bound.
std::thread WhenShown(std::string command) {
  return std::thread([command] {
    const auto until = steady_clock::now() + std::chrono::seconds(10);
    while (steady_clock::now() < until && Dunstctl("count displayed") == "0\n") {
      std::this_thread::sleep_for(milliseconds(20));
    }
    Dunstctl(command);
  });
}

class DaemonNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bus = std::getenv("QUILLET_TEST_NOTIFICATION_BUS");
    if (bus == nullptr || *bus == '\0') {
      GTEST_SKIP() << "no notification daemon of the tests' own (QUILLET_TEST_NOTIFICATION_BUS)";
    }
    bus_.emplace("DBUS_SESSION_BUS_ADDRESS", bus);
    Dunstctl("close-all");
  }
  std::optional<ScopedEnv> bus_;
};

TEST_F(DaemonNotifierTest, ThePersonsChoiceIsTold) {
  std::thread person = WhenShown("action 0");
  std::string why;
  EXPECT_EQ(MakeNativeNotifier()->Show(AsksForThePerson(), std::chrono::seconds(20), &why),
            NotificationResult::kChosen)
      << why;
  person.join();
}

TEST_F(DaemonNotifierTest, DismissedEndsTheWaitUnchosen) {
  std::thread person = WhenShown("close");
  std::string why;
  const auto start = steady_clock::now();
  EXPECT_EQ(MakeNativeNotifier()->Show(AsksForThePerson(), std::chrono::seconds(20), &why),
            NotificationResult::kShown)
      << why;
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(15));
  person.join();
}

TEST_F(DaemonNotifierTest, NobodyThereTakesItAwayWhenTheWaitIsOver) {
  std::string why;
  EXPECT_EQ(MakeNativeNotifier()->Show(AsksForThePerson(), milliseconds(700), &why),
            NotificationResult::kShown)
      << why;
  // Nothing on the screen that would do nothing when clicked.
  const auto until = steady_clock::now() + std::chrono::seconds(5);
  while (steady_clock::now() < until && Dunstctl("count displayed") != "0\n") {
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_EQ(Dunstctl("count displayed"), "0\n");
}

}  // namespace
}  // namespace quillet::testing
