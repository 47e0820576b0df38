#pragma once

// COM objects of the system's, for the backends that reach the shell and the Task
// Scheduler through them.

#include <memory>

namespace quillet {

// COM for the calling thread, started on first use and kept for the program's life.
// False when it cannot be had.
bool EnsureCom();

template <typename Interface>
struct ComRelease {
  void operator()(Interface* object) const { object->Release(); }
};
// Owns one reference to a COM object.
template <typename Interface>
using ComPtr = std::unique_ptr<Interface, ComRelease<Interface>>;

}  // namespace quillet
