#pragma once

#include <cstddef>
#include <cstdint>

namespace quillet::testing {

// A TCP socket on 127.0.0.1 for the test servers and their clients, closed on
// destruction. What differs between systems (POSIX sockets, Winsock) lives in
// loopback_socket_posix.cpp and loopback_socket_win32.cpp.
class LoopbackSocket {
 public:
  enum class Wait { kReady, kTimedOut, kFailed };

  LoopbackSocket() = default;
  ~LoopbackSocket();
  LoopbackSocket(LoopbackSocket&& other) noexcept;
  LoopbackSocket& operator=(LoopbackSocket&& other) noexcept;
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  // A socket listening on 127.0.0.1 at a free port, stored in `port`; an invalid socket
  // when that fails.
  static LoopbackSocket Listen(int& port);
  // A socket connected to 127.0.0.1:`port`; an invalid one when nothing accepts there.
  static LoopbackSocket Connect(int port);

  bool valid() const { return handle_ != kInvalid; }
  // The next waiting connection of a listening socket; an invalid socket on failure.
  LoopbackSocket Accept();
  // Waits at most `milliseconds` until a receive (or accept) or a send would not block.
  Wait WaitReadable(int milliseconds);
  Wait WaitWritable(int milliseconds);
  // The bytes taken or given, 0 when the peer has closed (Receive), below 0 on failure.
  // Never raises a signal when the peer has gone.
  long Send(const char* bytes, std::size_t size);
  long Receive(char* bytes, std::size_t size);

 private:
  // Both systems' "no socket" (INVALID_SOCKET is ~0, that is -1 here).
  static constexpr std::intptr_t kInvalid = -1;
  explicit LoopbackSocket(std::intptr_t handle) : handle_(handle) {}
  void Close();

  std::intptr_t handle_ = kInvalid;
};

}  // namespace quillet::testing
