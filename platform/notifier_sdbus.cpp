// Notifications through the desktop's notification service on the session bus, the
// freedesktop interface every Linux desktop offers (GNOME, KDE, dunst, ...), spoken with
// sd-bus: a plain C library that needs no event loop of a toolkit, so the run without a
// window can wait for the person's choice with a bounded wait of its own.

#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/notifier.h"

namespace quillet {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObject = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Installed by the package: its desktop entry and its icon in the icon theme.
constexpr const char* kDesktopEntry = "quillet-updater";
constexpr const char* kIconName = "quillet-updater";
// A service that takes longer than this to take a notification is not one to wait for.
constexpr std::uint64_t kCallMicroseconds = 10'000'000;

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotUnref {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

struct ErrorFree {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~ErrorFree() { sd_bus_error_free(&error); }
};

// What the signals of the service tell about our notification.
struct Watch {
  std::uint32_t id = 0;  // 0 until the service has answered
  bool chosen = false;
  bool closed = false;
};

int OnActionInvoked(sd_bus_message* message, void* data, sd_bus_error*) {
  Watch& watch = *static_cast<Watch*>(data);
  std::uint32_t id = 0;
  const char* action = nullptr;
  if (sd_bus_message_read(message, "us", &id, &action) >= 0 && id == watch.id &&
      action != nullptr && std::strcmp(action, "default") == 0) {
    watch.chosen = true;
  }
  return 0;
}

int OnClosed(sd_bus_message* message, void* data, sd_bus_error*) {
  Watch& watch = *static_cast<Watch*>(data);
  std::uint32_t id = 0;
  std::uint32_t reason = 0;
  if (sd_bus_message_read(message, "uu", &id, &reason) >= 0 && id == watch.id) {
    watch.closed = true;
  }
  return 0;
}

NotificationResult NotShown(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
  return NotificationResult::kNotShown;
}

std::string ErrorText(int code) { return std::strerror(code < 0 ? -code : code); }

// Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout).
int AppendNotify(sd_bus_message* call, const Notification& notification,
                 std::int32_t expire_milliseconds) {
  int r = sd_bus_message_append(call, "susss", "Quillet Updater", 0u, kIconName,
                                notification.title.c_str(), notification.body.c_str());
  if (r < 0) return r;
  // "default" is the action of clicking the notification itself.
  if (notification.asks_to_be_chosen) {
    r = sd_bus_message_append(call, "as", 2, "default", "Open Quillet Updater");
  } else {
    r = sd_bus_message_append(call, "as", 0);
  }
  if (r < 0) return r;
  r = sd_bus_message_append(call, "a{sv}", 2, "desktop-entry", "s", kDesktopEntry, "urgency",
                            "y", static_cast<std::uint8_t>(1));
  if (r < 0) return r;
  return sd_bus_message_append(call, "i", expire_milliseconds);
}

class SessionBusNotifier : public Notifier {
 public:
  NotificationResult Show(const Notification& notification, std::chrono::milliseconds wait,
                          std::string* why) override {
    sd_bus* raw_bus = nullptr;
    int r = sd_bus_open_user(&raw_bus);
    if (r < 0) return NotShown(why, "no session bus (" + ErrorText(r) + ")");
    Bus bus(raw_bus);

    // Listened for before the notification exists, so that no answer is missed.
    Watch watch;
    Slot action_slot;
    Slot closed_slot;
    if (notification.asks_to_be_chosen) {
      sd_bus_slot* slot = nullptr;
      r = sd_bus_match_signal(bus.get(), &slot, nullptr, kObject, kInterface, "ActionInvoked",
                              OnActionInvoked, &watch);
      action_slot.reset(slot);
      if (r >= 0) {
        r = sd_bus_match_signal(bus.get(), &slot, nullptr, kObject, kInterface,
                                "NotificationClosed", OnClosed, &watch);
        closed_slot.reset(slot);
      }
      if (r < 0) return NotShown(why, "the session bus refused to listen (" + ErrorText(r) + ")");
    }

    sd_bus_message* raw_call = nullptr;
    r = sd_bus_message_new_method_call(bus.get(), &raw_call, kService, kObject, kInterface,
                                       "Notify");
    Message call(raw_call);
    // One that asks for the person goes away when nobody waits for the choice any more;
    // any other lasts as long as the service keeps notifications (-1).
    const auto expire = notification.asks_to_be_chosen
                            ? static_cast<std::int32_t>(wait.count())
                            : std::int32_t{-1};
    if (r >= 0) r = AppendNotify(call.get(), notification, expire);
    if (r < 0) return NotShown(why, "the notification could not be made (" + ErrorText(r) + ")");
    ErrorFree error;
    sd_bus_message* raw_reply = nullptr;
    r = sd_bus_call(bus.get(), call.get(), kCallMicroseconds, &error.error, &raw_reply);
    Message reply(raw_reply);
    if (r < 0) {
      if (!sd_bus_error_is_set(&error.error)) {
        return NotShown(why, "the session bus could not be reached (" + ErrorText(r) + ")");
      }
      if (sd_bus_error_has_name(&error.error, SD_BUS_ERROR_SERVICE_UNKNOWN)) {
        return NotShown(why, "no notification service on the session bus");
      }
      return NotShown(why, std::string("the notification service refused it (") +
                               (error.error.message ? error.error.message : error.error.name) +
                               ")");
    }
    r = sd_bus_message_read(reply.get(), "u", &watch.id);
    if (r < 0) return NotShown(why, "the notification service gave no answer");
    if (!notification.asks_to_be_chosen) return NotificationResult::kShown;

    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!watch.chosen && !watch.closed) {
      r = sd_bus_process(bus.get(), nullptr);
      if (r < 0) break;  // the bus went away: nobody can choose it any more
      if (r > 0) continue;
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      if (sd_bus_wait(bus.get(), static_cast<std::uint64_t>(left.count())) < 0) break;
    }
    if (watch.chosen) return NotificationResult::kChosen;
    // Nobody is waiting for the choice now: a notification still up would do nothing.
    if (!watch.closed) {
      sd_bus_call_method(bus.get(), kService, kObject, kInterface, "CloseNotification", nullptr,
                         nullptr, "u", watch.id);
    }
    return NotificationResult::kShown;
  }
};

}  // namespace

std::unique_ptr<Notifier> MakeNativeNotifier() { return std::make_unique<SessionBusNotifier>(); }

}  // namespace quillet
