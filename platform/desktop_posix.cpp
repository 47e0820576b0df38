// Desktop on X11 and the freedesktop conventions: window titles through xcb, addresses
// handed to xdg-open.

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"
#include "platform/child_process_posix.h"
#include "platform/text_compare.h"

namespace quillet {
namespace {

// Tests point this at a recording script; normally the desktop's own handler runs.
constexpr const char* kOpenProgramVariable = "QUILLET_OPEN_URL_PROGRAM";
constexpr const char* kDefaultOpenProgram = "xdg-open";

struct ConnectionDeleter {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

template <typename Reply>
struct ReplyDeleter {
  void operator()(Reply* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, ReplyDeleter<Reply>>;

xcb_atom_t InternAtom(xcb_connection_t* connection, std::string_view name, bool only_if_exists) {
  ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, only_if_exists ? 1 : 0, static_cast<uint16_t>(name.size()),
                      name.data()),
      nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The top-level windows of `root`: the window manager's client list when it keeps one
// (frames hide the clients otherwise), else the root's children that are on screen.
std::vector<xcb_window_t> TopLevelWindows(xcb_connection_t* connection, xcb_window_t root,
                                          xcb_atom_t client_list) {
  std::vector<xcb_window_t> windows;
  if (client_list != XCB_ATOM_NONE) {
    ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, root, client_list, XCB_ATOM_WINDOW, 0, 1u << 20),
        nullptr));
    if (reply && reply->type == XCB_ATOM_WINDOW && reply->format == 32) {
      const int count = xcb_get_property_value_length(reply.get()) / 4;
      const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
      if (count > 0) return std::vector<xcb_window_t>(ids, ids + count);
    }
  }

  ReplyPtr<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
  if (!tree) return windows;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  std::vector<xcb_get_window_attributes_cookie_t> cookies;
  cookies.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    cookies.push_back(xcb_get_window_attributes(connection, children[i]));
  }
  for (int i = 0; i < count; ++i) {
    ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, cookies[static_cast<std::size_t>(i)], nullptr));
    // Toolkits keep unmapped helper windows at the top level; only shown ones count.
    if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
      windows.push_back(children[i]);
    }
  }
  return windows;
}

class PosixDesktop : public Desktop {
 public:
  bool IsWindowPresent(std::string_view title) override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return false;
    Connection connection(xcb_connect(nullptr, nullptr));
    if (!connection || xcb_connection_has_error(connection.get())) return false;
    xcb_connection_t* c = connection.get();

    const xcb_atom_t client_list = InternAtom(c, "_NET_CLIENT_LIST", true);
    const xcb_atom_t net_wm_name = InternAtom(c, "_NET_WM_NAME", false);
    const xcb_atom_t utf8_string = InternAtom(c, "UTF8_STRING", false);

    for (xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(c));
         screen.rem > 0; xcb_screen_next(&screen)) {
      const std::vector<xcb_window_t> windows = TopLevelWindows(c, screen.data->root, client_list);
      // Ask for every title first and collect the answers after, in one round trip.
      std::vector<xcb_get_property_cookie_t> cookies;
      cookies.reserve(windows.size() * 2);
      for (xcb_window_t window : windows) {
        cookies.push_back(xcb_get_property(c, 0, window, net_wm_name, utf8_string, 0, 1024));
        cookies.push_back(
            xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024));
      }
      bool found = false;
      for (xcb_get_property_cookie_t cookie : cookies) {
        ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
        if (found || !reply || reply->format != 8 || reply->type == XCB_ATOM_NONE) continue;
        const std::string_view name(
            static_cast<const char*>(xcb_get_property_value(reply.get())),
            static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
        // ASCII folding only: the product's title is ASCII, and folding other bytes
        // would depend on an encoding X does not state for WM_NAME.
        if (EqualsIgnoringAsciiCase(name, title)) found = true;
      }
      if (found) return true;
    }
    return false;
  }

  void OpenUrl(const std::string& address) override {
    const char* configured = std::getenv(kOpenProgramVariable);
    const std::string program =
        FindProgram(configured && *configured ? configured : kDefaultOpenProgram);
    if (program.empty()) return;

    // The handler may run for as long as the browser or mail program does.
    StartDetached(program, {address});
  }
};

}  // namespace

std::unique_ptr<Desktop> MakeNativeDesktop() { return std::make_unique<PosixDesktop>(); }

}  // namespace quillet
