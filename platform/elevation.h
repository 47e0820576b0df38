#pragma once

// Starting the updater again with administrator rights, for a product in a folder that a
// standard user may not write (under "Program Files" on Windows, where even an
// administrator's programs run without those rights until the user consents).

#include <memory>
#include <string>

#include "platform/hand_over.h"

namespace quillet {

class Elevation {
 public:
  virtual ~Elevation() = default;

  // True when this process runs without administrator rights and the program may be
  // started again with them; false where the system has no such thing, where this
  // process has them, and in a process that was itself started that way.
  virtual bool CanStartAsAdministrator() = 0;
  // Starts this program again with administrator rights (the system asks the user
  // first), handing `hand_over` to it. False when it was not started: the user declined
  // or the system refused; nothing is left behind then. Throws QuilletError when the
  // hand-over cannot be written.
  virtual bool StartAsAdministrator(const HandOver& hand_over) = 0;

  // True in the process that StartAsAdministrator started. What the user's programs
  // could have written (the settings handed over, shortcuts, the current folder) only
  // hints at what it may do: it writes only in product folders that
  // WhyNotAdministratorFolder accepts, puts its backups there, takes no container the
  // user put down, and opens no program or address for the user.
  virtual bool IsAdministratorRun() = 0;
  // In that process: "" when `folder` (native, ending in the separator) is a product
  // folder it may write, checked on the folder itself (a local full path, no link on its
  // way, one the user may not write: otherwise no administrator was needed), and then
  // held so that it cannot be renamed or replaced for the rest of the run. Otherwise why
  // not, for a message. Elsewhere there is no such process: never called.
  virtual std::string WhyNotAdministratorFolder(const std::string& folder) = 0;
};

// This system's. The hand-over goes through `work_folder`, the user's private one;
// `started_as_administrator`: this process is the one StartAsAdministrator started
// (IsAdministratorRun).
std::unique_ptr<Elevation> MakeNativeElevation(std::string work_folder,
                                               bool started_as_administrator);

}  // namespace quillet
