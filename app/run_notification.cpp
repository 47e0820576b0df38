#include "app/run_notification.h"

#include <exception>
#include <string>
#include <utility>

#include "app/presenter.h"
#include "upgrade/version_text.h"

namespace quillet {

namespace {

// " to 2.1.0.5" where the run learnt the new version.
std::string ToVersion(const InstallSummary& summary) {
  if (summary.latest_version.empty() || summary.latest_version == kNoVersion) return "";
  return " to " + summary.latest_version;
}

Notification Tell(std::string body, bool asks_to_be_chosen = false) {
  return Notification{kApplicationTitle, std::move(body), asks_to_be_chosen};
}

}  // namespace

std::optional<Notification> NotificationAfterRun(ExitStatus status, const InstallSummary& summary,
                                                 std::uint64_t failed_connections) {
  if (status == ExitStatus::kNeedsAdministrator) {
    return Tell("Updating Tobrin's Quillet" + ToVersion(summary) +
                    " needs administrator rights. Click here to continue.",
                true);
  }
  if (status == ExitStatus::kDone && summary.files_upgraded > 0) {
    return Tell("Tobrin's Quillet was updated" + ToVersion(summary) + ".");
  }
  switch (summary.version_page) {
    case VersionPageOutcome::kExpired:
      return Tell(
          "Tobrin's Quillet cannot be updated: the update server's release page has expired. "
          "Please contact Marnhold Labs.");
    case VersionPageOutcome::kUntrusted:
      return Tell(
          "Tobrin's Quillet cannot be updated: the update server's release page could not be "
          "trusted. Please contact Marnhold Labs.");
    case VersionPageOutcome::kNotReceived:
      if (failed_connections == kFailedConnectionsToTell) {
        return Tell("Quillet Updater could not reach the update server in its last " +
                    std::to_string(kFailedConnectionsToTell) +
                    " runs. Please check the internet connection.");
      }
      return std::nullopt;
    case VersionPageOutcome::kNotAsked:
    case VersionPageOutcome::kReceived:
      return std::nullopt;
  }
  return std::nullopt;
}

std::uint64_t CountFailedConnection(ConnectionFailures& record, const InstallSummary& summary) {
  switch (summary.version_page) {
    case VersionPageOutcome::kNotAsked:
      return record.Count();
    case VersionPageOutcome::kNotReceived: {
      const std::uint64_t count = record.Count() + 1;
      record.Record(count);
      return count;
    }
    case VersionPageOutcome::kReceived:
    case VersionPageOutcome::kExpired:
    case VersionPageOutcome::kUntrusted:
      // Written only when it changes: most runs connect.
      if (record.Count() != 0) record.Record(0);
      return 0;
  }
  return 0;
}

void NotifyAfterRun(ExitStatus status, const InstallSummary& summary,
                    const NotifyServices& services) {
  std::uint64_t failed_connections = 0;
  try {
    failed_connections = CountFailedConnection(services.record, summary);
  } catch (const std::exception& error) {
    std::fprintf(services.diagnostics, "quillet-updater: runs without a connection not counted: %s\n",
                 error.what());
  }
  const std::optional<Notification> notification =
      NotificationAfterRun(status, summary, failed_connections);
  if (!notification) return;
  if (services.before_showing) services.before_showing();
  const auto shown_for = notification->asks_to_be_chosen
                             ? std::chrono::milliseconds(kWaitForChoice)
                             : std::chrono::milliseconds(kShowNotificationFor);
  std::string why;
  const NotificationResult result = services.notifier.Show(*notification, shown_for, &why);
  if (result == NotificationResult::kNotShown) {
    std::fprintf(services.diagnostics, "quillet-updater: no notification shown: %s\n", why.c_str());
  } else if (result == NotificationResult::kChosen && !services.start_window()) {
    std::fprintf(services.diagnostics, "quillet-updater: the window could not be started\n");
  }
  std::fflush(services.diagnostics);
}

}  // namespace quillet
