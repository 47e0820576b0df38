#pragma once

#include "platform/run_schedule.h"

namespace quillet {

// --schedule: sets up (or ends) the scheduled unattended runs, says on standard output
// what it did, or on the error output why it could not. Returns the exit status.
int ScheduleRuns(RunSchedule schedule);

}  // namespace quillet
