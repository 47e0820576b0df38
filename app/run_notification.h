#pragma once

// What an unattended run with --notify tells the person once it has ended: that the
// product was updated, that it needs them (administrator rights), or that something they
// can act on keeps it from being updated. Nothing when all is as it was.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>

#include "app/exit_status.h"
#include "platform/connection_failures.h"
#include "platform/notifier.h"
#include "upgrade/upgrade_commands.h"

namespace quillet {

// Runs in a row that could not reach the update server before the person is told: once,
// when the count reaches it, not again until a run has connected.
inline constexpr std::uint64_t kFailedConnectionsToTell = 3;
// How long a notification that asks for the person waits for them to choose it.
inline constexpr std::chrono::minutes kWaitForChoice{10};
// How long any other stays up where the desktop does not keep it by itself (Windows).
inline constexpr std::chrono::seconds kShowNotificationFor{30};

// The notification after an unattended run that ended with `status` and `summary`;
// `failed_connections` is the count of runs in a row, this one included, that could not
// reach the update server. nullopt: nothing worth a person's attention.
std::optional<Notification> NotificationAfterRun(ExitStatus status, const InstallSummary& summary,
                                                 std::uint64_t failed_connections);

// Counts this run in `record`: one more where the version page could not be received, back
// to 0 where it was (refused or not), unchanged where Install did not ask for it. Returns
// the count now recorded. Throws QuilletError when it cannot be recorded.
std::uint64_t CountFailedConnection(ConnectionFailures& record, const InstallSummary& summary);

// What NotifyAfterRun works with.
struct NotifyServices {
  ConnectionFailures& record;
  Notifier& notifier;
  // Starts the window that runs Install at once; false when it could not.
  std::function<bool()> start_window;
  // Called once the run is counted, before the notification is shown (which may wait for
  // the person): lets another updater run meanwhile.
  std::function<void()> before_showing;
  // Where a notification not shown, or a count not recorded, is mentioned: never in the
  // run's output, whose lines are the status log's.
  std::FILE* diagnostics;
};

// Counts the run, and tells the person what NotificationAfterRun says, if anything;
// choosing a notification that asks for them starts the window. Never throws and never
// changes the run's exit status: a desktop without a notification service is no failure.
void NotifyAfterRun(ExitStatus status, const InstallSummary& summary,
                    const NotifyServices& services);

}  // namespace quillet
