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
};

// This system's. The hand-over goes through `work_folder`, the user's private one;
// `started_as_administrator`: this process is the one StartAsAdministrator started.
std::unique_ptr<Elevation> MakeNativeElevation(std::string work_folder,
                                               bool started_as_administrator);

}  // namespace quillet
