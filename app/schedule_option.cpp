#include "app/schedule_option.h"

#include <cstdio>
#include <exception>
#include <string>

#include "app/exit_status.h"

namespace quillet {

int ScheduleRuns(RunSchedule schedule) {
  std::string place;
  try {
    place = SetRunSchedule(schedule);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quillet-updater: %s: %s\n",
                 schedule == RunSchedule::kOff ? "cannot end the scheduled runs"
                                               : "cannot schedule the runs",
                 error.what());
    return static_cast<int>(ExitStatus::kScheduleFailed);
  }
  if (schedule == RunSchedule::kOff) {
    std::printf("Quillet Updater no longer runs by itself (%s).\n", place.c_str());
  } else {
    std::printf(
        "Quillet Updater will now run by itself once a %s (%s).\n"
        "While Tobrin's Quillet is open a run changes nothing and the next one tries again.\n"
        "\"quillet-updater --schedule off\" ends the scheduled runs.\n",
        schedule == RunSchedule::kDaily ? "day" : "week", place.c_str());
  }
  std::fflush(stdout);
  return static_cast<int>(ExitStatus::kDone);
}

}  // namespace quillet
