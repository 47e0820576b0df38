// Scheduled runs through the user's systemd: the package ships quillet-updater.timer and
// its service, disabled; the schedule is a drop-in of the user's own beside the timer,
// and systemctl --user turns the timer on or off.

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process_posix.h"
#include "platform/file.h"
#include "platform/quillet_error.h"
#include "platform/run_schedule.h"
#include "platform/user_files_posix.h"

namespace quillet {
namespace {

constexpr const char* kTimer = "quillet-updater.timer";
constexpr const char* kService = "quillet-updater.service";
constexpr const char* kDropInName = "schedule.conf";

// Noon: a time when the computer is likelier on than at midnight. The timer adds its
// random delay and, being persistent, runs at the next start after a missed time.
constexpr const char* kDailyCalendar = "*-*-* 12:00:00";
constexpr const char* kWeeklyCalendar = "Mon *-*-* 12:00:00";

std::string UserUnitFolder() {
  return BaseFolder("XDG_CONFIG_HOME", "/.config") + "/systemd/user";
}

std::string DropInFolder(const std::string& unit) {
  return UserUnitFolder() + "/" + unit + ".d";
}

// A value as a quoted word of a unit file: '\' and '"' escaped, '%' (which systemd would
// take for a specifier) doubled. Control characters have no place in a unit's line.
std::string UnitFileWord(std::string_view value, std::string_view what) {
  std::string word = "\"";
  for (const char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      throw QuilletError(std::string(what) + " holds a control character");
    }
    if (c == '\\' || c == '"') word += '\\';
    if (c == '%') word += '%';
    word += c;
  }
  return word + "\"";
}

// The runs read the product's data in the same Wine prefix as this updater, which the
// user's systemd, started before any shell's settings, would not know of.
std::string ServiceDropIn() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix == nullptr || *prefix == '\0') return "";
  if (prefix[0] != '/') {
    throw QuilletError("WINEPREFIX is not an absolute path: the scheduled runs would not find "
                       "the Wine prefix \"" + std::string(prefix) + "\"");
  }
  return "# Written by quillet-updater --schedule; removed by --schedule off.\n"
         "[Service]\n"
         "Environment=" + UnitFileWord(std::string("WINEPREFIX=") + prefix, "WINEPREFIX") + "\n";
}

std::string TimerDropIn(RunSchedule schedule) {
  return std::string("# Written by quillet-updater --schedule; removed by --schedule off.\n"
                     "[Timer]\n"
                     "OnCalendar=\n"
                     "OnCalendar=") +
         (schedule == RunSchedule::kWeekly ? kWeeklyCalendar : kDailyCalendar) + "\n";
}

class Systemctl {
 public:
  Systemctl() : path_(FindProgram("systemctl")) {
    if (path_.empty()) {
      throw QuilletError("systemctl was not found: scheduled runs need systemd");
    }
  }

  // systemctl --user `arguments`; throws with what systemctl said when it fails.
  void Run(const std::vector<std::string>& arguments) const {
    std::vector<std::string> words = {"--user"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const ProgramResult result = RunProgram(path_, words);
    if (result.status == 0) return;
    std::string command = "systemctl";
    for (const std::string& word : words) command += " " + word;
    std::string said = result.output;
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    throw QuilletError(command + " failed" + (said.empty() ? "" : ": " + said));
  }

 private:
  std::string path_;
};

// Writes `content` as the drop-in of `unit`, or removes it (and its folder, once empty)
// when `content` is empty.
void SetDropIn(const std::string& unit, const std::string& content) {
  const std::string folder = DropInFolder(unit);
  const std::string path = folder + "/" + kDropInName;
  if (content.empty()) {
    RemoveFile(path);
    rmdir(folder.c_str());
    return;
  }
  CreateFolders(folder);
  ReplaceFileContent(path, content);
}

}  // namespace

std::string SetRunSchedule(RunSchedule schedule) {
  const Systemctl systemctl;
  if (schedule == RunSchedule::kOff) {
    systemctl.Run({"disable", "--now", kTimer});
    SetDropIn(kTimer, "");
    SetDropIn(kService, "");
  } else {
    // Both drop-ins first: a timer left on from before starts its next run with them.
    SetDropIn(kService, ServiceDropIn());
    SetDropIn(kTimer, TimerDropIn(schedule));
  }
  systemctl.Run({"daemon-reload"});
  if (schedule != RunSchedule::kOff) {
    systemctl.Run({"enable", kTimer});
    // A timer on from before takes its new time now, not at the next start.
    systemctl.Run({"restart", kTimer});
  }
  return std::string("the systemd user timer ") + kTimer;
}

}  // namespace quillet
