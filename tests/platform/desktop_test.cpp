/*
 * The native Desktop is run against real counterparts: an X server for IsWindowPresent, and for
 * OpenUrl a small shell script named in QUILLET_OPEN_URL_PROGRAM. Window tests change the server
 * through their own XSession, call Sync, and only then ask the Desktop, which must see the change
 * from outside that connection. The script writes what it was started with to a file the test
 * waits for. Without a reachable display the fixture's tests are skipped, or fail if
 * QUILLET_REQUIRE_DISPLAY is "1"; the other tests need none.
 */
#include "platform/desktop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/scoped_env.h"

namespace quillet {
namespace {

using testing::ScopedEnv;

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

constexpr const char* kTitle = "Tobrin's Quillet";


// A test's own connection to the X server, making real top-level windows.
class XSession {
 public:
  XSession() {
    // An X server without clients resets itself, refusing connections for a moment:
    // try again within a bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      connection_ = xcb_connect(nullptr, nullptr);
      if (!xcb_connection_has_error(connection_)) break;
      // xcb_connect returns an object even when it fails, so a failed attempt has to be released
      // as well.
      xcb_disconnect(connection_);
      connection_ = nullptr;
      // Giving up leaves screen_ null, which is how ok() reports the failure; the other methods
      // may be used only when ok() is true.
      if (std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  }
  ~XSession() {
    // Leave the root as a later test (or the next run on the same display) expects it.
    if (set_client_list_) DeleteProperty(root(), "_NET_CLIENT_LIST");
    for (xcb_window_t window : windows_) xcb_destroy_window(connection_, window);
    // After a failed connect there are no windows and no client list, so nothing above has used
    // the null connection.
    if (connection_ == nullptr) return;
    // Requests wait in a buffer on this side. The round trip gets the deletions carried out before
    // the connection closes.
    Sync();
    xcb_disconnect(connection_);
  }
  bool ok() const { return screen_ != nullptr; }
  xcb_window_t root() const { return screen_->root; }

  // The new window has no title and is not shown until Map is called. It is recorded so that the
  // destructor can remove it.
  xcb_window_t MakeWindow() {
    const xcb_window_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, 10, 10, 200, 100,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
    windows_.push_back(window);
    return window;
  }
  void SetText(xcb_window_t window, const char* property, const char* type,
               const std::string& text) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, Atom(property), Atom(type),
                        8, static_cast<uint32_t>(text.size()), text.data());
  }
  void SetClientList(const std::vector<xcb_window_t>& list) {
    // The root window outlives this connection, so a list left on it would mislead later tests;
    // the flag makes the destructor delete it.
    set_client_list_ = true;
    const char* property = "_NET_CLIENT_LIST";
    // With format 32 the length counts windows, not bytes.
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root(), Atom(property),
                        XCB_ATOM_WINDOW, 32, static_cast<uint32_t>(list.size()), list.data());
  }
  void DeleteProperty(xcb_window_t window, const char* property) {
    xcb_delete_property(connection_, window, Atom(property));
  }
  void Map(xcb_window_t window) { xcb_map_window(connection_, window); }
  void Unmap(xcb_window_t window) { xcb_unmap_window(connection_, window); }
  void Destroy(xcb_window_t window) {
    xcb_destroy_window(connection_, window);
    // Forgetting the window keeps the destructor from destroying it a second time.
    std::erase(windows_, window);
  }
  // Returns once the server has carried out every request made so far, so that another
  // connection sees their effect.
  void Sync() {
    // The server handles one connection's requests in order, so the reply to this harmless query
    // proves that the earlier ones are done. The reply belongs to the caller and is freed unread.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  xcb_atom_t Atom(const char* name) {
    // The 0 asks the server to create the atom if it does not exist yet. Each call waits for a
    // reply.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(strlen(name)), name),
        nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  std::vector<xcb_window_t> windows_;
  bool set_client_list_ = false;
};

bool DisplayRequired() {
  const char* required = std::getenv("QUILLET_REQUIRE_DISPLAY");
  return required != nullptr && std::string(required) == "1";
}

// Each test gets its own connection x_ and its own Desktop, while keeper_ is shared by the suite.
class DesktopWindowTest : public ::testing::Test {
 protected:
  // One connection held over the whole suite keeps the server from resetting (and
  // forgetting root properties) whenever a test's own connection closes.
  static void SetUpTestSuite() {
    const char* display = std::getenv("DISPLAY");
    // Without a display name, connecting would only use up the ten seconds of retries.
    if (display != nullptr && *display != '\0') keeper_ = new XSession();
  }
  static void TearDownTestSuite() {
    delete keeper_;
    keeper_ = nullptr;
  }

  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      // FAIL and GTEST_SKIP both return from SetUp, and the test body then does not run, so a test
      // can use x_ without checking it.
      if (DisplayRequired()) FAIL() << "DISPLAY is not set but a display is required";
      GTEST_SKIP() << "no DISPLAY: the window-title check needs an X server (run under Xvfb)";
    }
    x_.emplace();
    if (!x_->ok()) {
      if (DisplayRequired()) FAIL() << "cannot connect to the X display " << display;
      GTEST_SKIP() << "cannot connect to the X display " << display;
    }
  }

  static inline XSession* keeper_ = nullptr;
  std::optional<XSession> x_;
  std::unique_ptr<Desktop> desktop_ = MakeNativeDesktop();
};

TEST_F(DesktopWindowTest, FindsAShownWindowByItsTitleInAnyCase) {
  const xcb_window_t window = x_->MakeWindow();
  x_->SetText(window, "WM_NAME", "STRING", kTitle);
  x_->Sync();
  EXPECT_FALSE(desktop_->IsWindowPresent(kTitle)) << "an unmapped window is not on screen";

  x_->Map(window);
  x_->Sync();
  struct Case {
    const char* title;
    bool present;
  };
  // The whole title has to match, apart from case: neither the shorter "Tobrin's" nor the longer
  // "Tobrin's Quillet 2" counts, and an empty title finds nothing.
  for (const Case& c : {Case{"Tobrin's Quillet", true}, Case{"TOBRIN'S QUILLET", true},
                        Case{"tobrin's quillet", true}, Case{"Tobrin's Quillet 2", false},
                        Case{"Tobrin's", false}, Case{"", false}}) {
    EXPECT_EQ(desktop_->IsWindowPresent(c.title), c.present) << c.title;
  }

  // The same Desktop is asked after each change, so an answer remembered from an earlier call
  // would fail here.
  x_->Unmap(window);
  x_->Sync();
  EXPECT_FALSE(desktop_->IsWindowPresent(kTitle));
  x_->Map(window);
  x_->Sync();
  EXPECT_TRUE(desktop_->IsWindowPresent(kTitle));
  x_->Destroy(window);
  x_->Sync();
  EXPECT_FALSE(desktop_->IsWindowPresent(kTitle));
}

TEST_F(DesktopWindowTest, ReadsTheUtf8TitleToo) {
  const xcb_window_t window = x_->MakeWindow();
  // The two properties hold different titles, and a match on either one is enough.
  x_->SetText(window, "WM_NAME", "STRING", "something else");
  x_->SetText(window, "_NET_WM_NAME", "UTF8_STRING", "TOBRIN'S quillet");
  x_->Map(window);
  x_->Sync();
  EXPECT_TRUE(desktop_->IsWindowPresent(kTitle));
  EXPECT_TRUE(desktop_->IsWindowPresent("Something Else"));
}

TEST_F(DesktopWindowTest, UsesTheWindowManagersClientListWhenThereIsOne) {
  // A reparenting window manager keeps the titled clients inside untitled frames; its
  // _NET_CLIENT_LIST names the clients.
  const xcb_window_t frame = x_->MakeWindow();
  const xcb_window_t client = x_->MakeWindow();
  x_->SetText(client, "WM_NAME", "STRING", kTitle);
  const xcb_window_t stray = x_->MakeWindow();
  x_->SetText(stray, "WM_NAME", "STRING", "Not Managed");
  x_->Map(frame);
  x_->Map(stray);
  // The client is never mapped, yet being listed makes it count, while the mapped stray is left
  // out because the list does not name it.
  x_->SetClientList({client});
  x_->Sync();

  EXPECT_TRUE(desktop_->IsWindowPresent(kTitle));
  EXPECT_FALSE(desktop_->IsWindowPresent("Not Managed"));

  // With the list gone the search falls back to the windows shown on the root, and both answers
  // turn round.
  x_->DeleteProperty(x_->root(), "_NET_CLIENT_LIST");
  x_->Sync();
  EXPECT_FALSE(desktop_->IsWindowPresent(kTitle));
  EXPECT_TRUE(desktop_->IsWindowPresent("Not Managed"));
}

TEST(DesktopTest, WithoutADisplayThereIsNoWindow) {
  TempDir dir;
  auto desktop = MakeNativeDesktop();
  // The cast gives the list a single element type. The three values stand for a variable that is
  // unset, one that is empty, and one naming a display where no server is expected.
  for (const char* display : {static_cast<const char*>(nullptr), "", ":1999"}) {
    ScopedEnv scoped("DISPLAY", display);
    EXPECT_FALSE(desktop->IsWindowPresent(kTitle)) << (display ? display : "(unset)");
  }
}

// Waits, within a bound, for `path` to exist.
bool WaitForFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Existence is enough to read the file whole, because the scripts write to a ".part" name and
  // rename it when finished.
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(DesktopTest, OpenUrlHandsTheAddressOverAsOneArgumentWithoutAShell) {
  TempDir dir;
  const std::string script = dir.Join("open-recorder");
  const std::string record = dir.Join("record");
  // Records the argument count and each argument on its own line.
  WriteFileBytes(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record +
                             ".part'\nmv '" + record + ".part' '" + record + "'\n");
  chmod(script.c_str(), 0755);
  ScopedEnv program("QUILLET_OPEN_URL_PROGRAM", script.c_str());

  const std::string canary = dir.Join("canary");
  // If a shell parsed the second or third address, its touch command would create the canary file.
  // The space in "a b" would also split an unquoted address into two arguments.
  const std::string addresses[] = {
      "mailto:feedback@quillet.example?subject=Quillet%20Updater&body=a%20b",
      "http://updates.quillet.example/a b?x=1&y=$(touch " + canary + ")",
      "mailto:x@y.example?body=`touch " + canary + "`;touch " + canary + "|'\"",
  };
  auto desktop = MakeNativeDesktop();
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    // The record of the previous address would otherwise end the wait at once and be compared with
    // this one.
    std::filesystem::remove(record);
    desktop->OpenUrl(address);
    // The helper process it started for the handler is already reaped.
    errno = 0;
    // ECHILD means this process has no child at all, running or finished. A handler still running
    // as a direct child would give 0, and an unreaped helper would give its process id.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    ASSERT_TRUE(WaitForFile(record));
    // The script prints its argument count first, so "1" shows that the address arrived in one
    // piece.
    EXPECT_EQ(ReadFileBytes(record), "1\n" + address + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(canary));
}

// The updater ignores SIGPIPE and a thread may block signals: the mail program or browser
// starts with neither, as if started from the desktop.
TEST(DesktopTest, OpenUrlStartsTheHandlerWithDefaultSignals) {
  TempDir dir;
  const std::string script = dir.Join("open-recorder");
  const std::string record = dir.Join("record");
  // Records the ignored and the blocked signals of the handler's process, read with the
  // shell's built-ins alone: while it waits for a child, the shell blocks signals itself.
  WriteFileBytes(script, "#!/bin/sh\nwhile read -r line; do case $line in Sig*) echo \"$line\";; "
                         "esac; done < /proc/$$/status > '" + record + ".part'\nmv '" + record +
                             ".part' '" + record + "'\n");
  chmod(script.c_str(), 0755);
  ScopedEnv program("QUILLET_OPEN_URL_PROGRAM", script.c_str());

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved_pipe {};
  // An ignored signal stays ignored across fork and exec, and so does the blocked mask set below.
  // The handler would inherit both unless OpenUrl resets them.
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &saved_pipe), 0);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t saved_mask;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &saved_mask), 0);
  MakeNativeDesktop()->OpenUrl("mailto:feedback@quillet.example");
  // Both settings are restored before the checks below, which may leave the test early, so later
  // tests do not run with them.
  pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  sigaction(SIGPIPE, &saved_pipe, nullptr);

  ASSERT_TRUE(WaitForFile(record));
  const std::string status = ReadFileBytes(record);
  // "SigIgn:\t<hex mask>": signal n is bit n - 1.
  const auto mask = [&status](const std::string& field) {
    const std::size_t at = status.find(field + ":");
    // A missing field reads as all ones, so the checks fail instead of passing on an empty record.
    // For SIGPIPE, 13 on Linux, the bit tested is 1 << 12, or 0x1000.
    return at == std::string::npos ? ~0ULL : std::stoull(status.substr(at + field.size() + 1), nullptr, 16);
  };
  // Only SIGPIPE is tested here, since other ignored signals may come from whatever started the
  // tests. The blocked mask must be wholly empty.
  EXPECT_EQ(mask("SigIgn") & (1ULL << (SIGPIPE - 1)), 0u) << status;
  EXPECT_EQ(mask("SigBlk"), 0u) << status;
}

TEST(DesktopTest, OpenUrlWithoutAHandlerDoesNothing) {
  ScopedEnv program("QUILLET_OPEN_URL_PROGRAM", "quillet-no-such-program");
  auto desktop = MakeNativeDesktop();
  desktop->OpenUrl("http://updates.quillet.example/");
  errno = 0;
  // OpenUrl returns no result, so what can be checked is that the failed start leaves no child
  // behind, neither running nor waiting to be reaped.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace quillet
