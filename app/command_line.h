#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/unattended_view.h"
#include "platform/run_schedule.h"

namespace quillet {

// The program's options.
struct CommandLine {
  bool help = false;
  bool unattended = false;
  bool show_window = false;       // with unattended
  // With unattended: tell the person on the desktop when the run changed something or
  // needs them.
  bool notify = false;
  // The window runs Install at once (what choosing such a notification opens).
  bool install = false;
  std::string screenshot;         // with show_window: where to save the picture
  // With unattended: how long to wait for the product to be closed.
  std::chrono::seconds product_wait = UnattendedView::kDefaultProductWait;
  // The hand-over file of the updater that started this one with administrator rights.
  std::string hand_over_file;
  // Set up or end the scheduled runs, and nothing else.
  std::optional<RunSchedule> schedule;
  // Started by an updater that had just replaced itself with this program, to go on with
  // its run.
  bool after_self_update = false;
  // As given, to start the new program with after a self-update.
  std::vector<std::string> arguments;
  std::string error;              // why the options are wrong; empty when they are fine
};

// Reads argv[1...]. An unknown "--" option, a missing value or an option without the
// one it needs is an error. Other arguments are left to the window system ("-platform
// offscreen").
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// Given to the program an updater continues in after replacing itself.
inline constexpr const char* kAfterSelfUpdateOption = "--after-self-update";

// The --help text: the options and the exit statuses.
const char* UsageText();

}  // namespace quillet
