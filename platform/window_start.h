#pragma once

namespace quillet {

// Starts this program again as its window, running Install at once ("--install"), on
// its own: it outlives this process. False when it could not be started.
bool StartInstallWindow();

}  // namespace quillet
