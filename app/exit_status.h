#pragma once

namespace quillet {

// The program's exit status, for the scripts that run it unattended.
enum class ExitStatus {
  kDone = 0,             // already the latest version, or every product file found upgraded
  kFailed = 1,           // a failure ended the command (what the error box would show)
  kUsage = 2,            // an unknown option
  kConnectionError = 3,  // the latest version could not be learnt from the update server
  kFileNotUpgraded = 4,  // a product file was found but could not be upgraded
  kNoInstalledCopy = 5,  // no installed copy of the product was found
  kAlreadyRunning = 6,   // another updater of this user is running
  kProductRunning = 7,   // unattended: the product stayed open longer than the run waits
  kNeedsAdministrator = 8,  // unattended: a folder to update needs administrator rights
  kScheduleFailed = 9,   // --schedule: the scheduled runs could not be set up or ended
};

}  // namespace quillet
