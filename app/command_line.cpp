/*
 * Turns the argument list into a CommandLine and supplies the help text that describes the same
 * options. Parsing has two stages: a loop reads the arguments one by one and checks each value,
 * then a chain of tests checks which options may stand together. Both stages report through the
 * error text alone, without printing or throwing, so a caller has to look at that field before
 * acting on the others.
 */
#include "app/command_line.h"

#include <algorithm>
#include <charconv>

namespace quillet {

// Reads from left to right, so when an option with a value is repeated the last one wins:
// "--wait-for-product 60 --wait-for-product 0" leaves 0. A bad value or unknown option returns at
// once, leaving the options after it unread and the combinations unchecked. "--help" does not stop
// the loop, so a wrong option after it still sets the error.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine options;
  // Copied before the loop, so the list is complete on the early error returns too, and it
  // includes the arguments the loop passes over.
  options.arguments = arguments;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help") {
      options.help = true;
    } else if (argument == "--unattended") {
      options.unattended = true;
    } else if (argument == "--schedule") {
      // The index moves on only when there is a next argument. A missing value becomes the empty
      // string, which matches none of the three words and so ends in the same error as a wrong
      // word.
      const std::string value = i + 1 < arguments.size() ? arguments[++i] : "";
      if (value == "daily") {
        options.schedule = RunSchedule::kDaily;
      } else if (value == "weekly") {
        options.schedule = RunSchedule::kWeekly;
      } else if (value == "off") {
        options.schedule = RunSchedule::kOff;
      } else {
        options.error = "--schedule needs daily, weekly or off";
        return options;
      }
    } else if (argument == "--show-window") {
      options.show_window = true;
    } else if (argument == "--notify") {
      options.notify = true;
    } else if (argument == "--install") {
      options.install = true;
    } else if (argument == "--screenshot") {
      // An empty name is refused here because the checks after the loop take an empty string to
      // mean the option was not given. Whatever else follows is taken as the name, even if it
      // looks like an option: "--screenshot --notify" names the file "--notify" and does not turn
      // notifications on.
      if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
        options.error = "--screenshot needs a file name";
        return options;
      }
      options.screenshot = arguments[++i];
    } else if (argument == "--administrator-run") {
      if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
        options.error = "--administrator-run needs a file name";
        return options;
      }
      options.hand_over_file = arguments[++i];
    } else if (argument == kAfterSelfUpdateOption) {
      options.after_self_update = true;
    } else if (argument == "--wait-for-product") {
      const std::string value = i + 1 < arguments.size() ? arguments[i + 1] : "";
      unsigned seconds = 0;
      const auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      // The whole value has to be digits. "5s" stops the conversion before the end, "-5" and " 5"
      // fail at their first character, and a number too large for unsigned sets the failure code.
      // 0 is accepted, as is 86400, which is one day.
      if (value.empty() || failure != std::errc() || end != value.data() + value.size() ||
          seconds > 86400) {
        options.error = "--wait-for-product needs a number of seconds, at most 86400";
        return options;
      }
      options.product_wait = std::chrono::seconds(seconds);
      ++i;
    } else if (argument.rfind("--", 0) == 0) {
      // This branch must stay last, since it catches every argument starting with "--" that no
      // earlier branch took, "--screenshot=a.png" included. Arguments such as "-platform" match no
      // branch and raise no error.
      options.error = "unknown option " + argument;
      return options;
    }
  }
  // product_wait already holds a default, so its value cannot show whether the option was given;
  // the arguments are searched instead.
  const bool wait_given =
      std::find(arguments.begin(), arguments.end(), "--wait-for-product") != arguments.end();
  // These checks wait until the loop is done so that order does not matter: "--show-window
  // --unattended" is as good as the reverse. Only the first one that applies is reported. The 2
  // stands for the option and its value, so even a window system argument beside "--schedule
  // daily" is refused.
  if (options.schedule && arguments.size() != 2) {
    options.error = "--schedule goes alone";
  } else if (options.show_window && !options.unattended) {
    options.error = "--show-window needs --unattended";
  } else if (wait_given && !options.unattended) {
    options.error = "--wait-for-product needs --unattended";
  } else if (!options.screenshot.empty() && !options.show_window) {
    options.error = "--screenshot needs --show-window";
  } else if (!options.hand_over_file.empty() && options.unattended) {
    options.error = "--administrator-run is for the window only";
  } else if (options.notify && !options.unattended) {
    options.error = "--notify needs --unattended";
  } else if (options.install && options.unattended) {
    options.error = "--install is for the window only (--unattended runs Install anyway)";
  } else if (options.after_self_update && !options.hand_over_file.empty()) {
    options.error = "--after-self-update is not for the administrator's run";
  }
  return options;
}

// Returns a string literal, which lives as long as the program and must not be freed. The option
// names, the default of 300 seconds and the status numbers are typed out by hand, so a change to
// the parser, to kDefaultProductWait or to ExitStatus has to be repeated here. The text must not
// contain a closing parenthesis directly followed by a double quote, which would end the raw
// string.
const char* UsageText() {
  return R"(Usage: quillet-updater [--unattended [--wait-for-product SECONDS] [--notify]
                        [--show-window [--screenshot FILE]]]
       quillet-updater --install
       quillet-updater --schedule daily|weekly|off
       quillet-updater --administrator-run FILE
       quillet-updater --help

Brings the installed copy of Tobrin's Quillet up to date from its maker's update
server. Without options it opens the updater's window.

  --unattended        run Install at once with nobody at the keyboard: every question
                      is answered with its default button (OK, Yes; the browse dialog
                      picks nothing), the status log is written to standard output (each
                      line once, when the next one begins, so the progress line appears
                      in its final form), and the program ends when Install has ended,
                      without the feedback e-mail
  --wait-for-product SECONDS
                      with --unattended: how long to wait for Tobrin's Quillet to be
                      closed when it is running (default 300); then the run ends with
                      status 7, having changed nothing
  --notify            with --unattended: afterwards, tell the person on the desktop (a
                      notification; on Windows a balloon in the notification area)
                      when the product was updated, when updating it needs
                      administrator rights (clicking it opens the window, which offers
                      to continue as administrator), when the update server's release
                      page expired or could not be trusted, or when the update server
                      could not be reached in 3 runs in a row; nothing otherwise. Without
                      a notification service the run ends as it would without --notify
  --schedule daily|weekly|off
                      have the system run "quillet-updater --unattended --notify
                      --wait-for-product 0" for this user once a day or once a week
                      (around noon, a random while later, and as soon as possible after
                      the computer was off then), or no longer (off); says what it did
                      and ends. Linux: the systemd user timer quillet-updater.timer;
                      Windows: a task of this user in the Task Scheduler, which also runs
                      it at logon. A run that finds Tobrin's Quillet open ends with
                      status 7 and the next one tries again
  --show-window       with --unattended: show the window while Install runs
  --screenshot FILE   with --show-window: save a picture of the window to FILE (PNG)
                      when Install has ended
  --install           open the window and run Install at once
  --administrator-run FILE
                      used by Quillet Updater itself (Windows) when it starts again with
                      administrator rights: the window opens and Install runs at once with
                      the settings handed over in FILE, which is then removed (a file
                      elsewhere than where the updater puts it is refused and left alone)
  --after-self-update used by Quillet Updater itself (Windows) when it has just updated
                      itself: the run goes on in the new version, which does not update
                      itself again in that run
  --help              show this text

Exit status:
  0  the installed version was already the latest, or every product file found was
     upgraded
  1  a failure ended Install (its message is written as an error box line), or the
     picture could not be saved
  2  wrong options
  3  connection error: the latest version could not be learnt from the update server
  4  a product file was found but could not be upgraded
  5  no installed copy of the product was found
  6  another Quillet Updater of this user is running
  7  Tobrin's Quillet stayed open for longer than --wait-for-product
  8  a folder to update needs administrator rights (Windows, --unattended run
     without them; nothing was changed): run it again from an elevated prompt
  9  --schedule could not set up or end the scheduled runs (the error output says why)
)";
}

}  // namespace quillet
