#pragma once

// Runs of the updater that the system starts by itself for the current user, so that
// nobody has to remember to. They are off until the user turns them on.

#include <string>

namespace quillet {

enum class RunSchedule { kOff, kDaily, kWeekly };

// What a scheduled run is started with: nobody at the keyboard, a notification when a
// person is needed, and no waiting for the product: when it is open the run ends at once
// (changing nothing) and the next one tries again.
inline constexpr const char* kScheduledRunArguments =
    "--unattended --notify --wait-for-product 0";

// Makes the system run this updater with kScheduledRunArguments once a day or once a
// week, a random while after a fixed hour (so that the users' computers do not all ask
// the update server at the same minute), and as soon as it can after the computer was
// off at that time; kOff ends the runs. Needs no administrator rights. Setting a schedule
// replaces the one before; ending runs that were never set up succeeds.
// Returns how the user finds the schedule in the system (for instance "the systemd user
// timer quillet-updater.timer"). Throws QuilletError saying what failed; what was done
// until then stays, and kOff undoes it.
std::string SetRunSchedule(RunSchedule schedule);

}  // namespace quillet
