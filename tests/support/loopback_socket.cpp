// What a socket's ownership is on every system; the calls on it are each system's own
// (loopback_socket_posix.cpp, loopback_socket_win32.cpp).
#include "tests/support/loopback_socket.h"

#include <utility>

namespace quillet::testing {

LoopbackSocket::~LoopbackSocket() { Close(); }

LoopbackSocket::LoopbackSocket(LoopbackSocket&& other) noexcept
    : handle_(std::exchange(other.handle_, kInvalid)) {}

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kInvalid);
  }
  return *this;
}

}  // namespace quillet::testing
