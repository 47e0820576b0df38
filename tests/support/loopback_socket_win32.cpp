/*
 * Implements LoopbackSocket with Winsock. Listen and Connect both get their socket from NewSocket,
 * which starts Winsock on first use, so a process that is only a client needs no set-up of its
 * own. Handles are kept as intptr_t and cast back to SOCKET for each call; INVALID_SOCKET becomes
 * -1, which valid() tests.
 */
#include <winsock2.h>

#include <climits>

#include "tests/support/loopback_socket.h"

namespace quillet::testing {
namespace {

// Winsock wants one start-up per process before its first socket.
class WinsockStartup {
 public:
  WinsockStartup() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockStartup() {
    // Only a start-up that succeeded may be paired with a clean-up.
    if (started_) WSACleanup();
  }
  WinsockStartup(const WinsockStartup&) = delete;
  WinsockStartup& operator=(const WinsockStartup&) = delete;

 private:
  bool started_ = false;
};

SOCKET NewSocket() {
  // A function's static is built once even when several threads arrive together, and destroyed at
  // process exit. If start-up failed, socket() returns INVALID_SOCKET and the caller sees an
  // invalid socket.
  static WinsockStartup startup;
  return socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

LoopbackSocket::Wait WaitFor(std::intptr_t handle, short events, int milliseconds) {
  WSAPOLLFD entry{static_cast<SOCKET>(handle), events, 0};
  const int ready = WSAPoll(&entry, 1, milliseconds);
  // Errors and hang-ups count as ready too; the next call on the socket reports them.
  if (ready > 0) return LoopbackSocket::Wait::kReady;
  return ready == 0 ? LoopbackSocket::Wait::kTimedOut : LoopbackSocket::Wait::kFailed;
}

// Winsock takes lengths as int. A size of 3,000,000,000 becomes 2,147,483,647 instead of turning
// negative, and the caller learns from the returned count how much is left.
int Clamped(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

}  // namespace

void LoopbackSocket::Close() {
  if (valid()) closesocket(static_cast<SOCKET>(handle_));
  handle_ = kInvalid;
}

LoopbackSocket LoopbackSocket::Listen(int& port) {
  LoopbackSocket listener(static_cast<std::intptr_t>(NewSocket()));
  sockaddr_in address = Loopback(0);
  int length = sizeof(address);
  const SOCKET handle = static_cast<SOCKET>(listener.handle_);
  if (!listener.valid() ||
      bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(handle, 64) != 0 ||
      getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return LoopbackSocket();
  }
  port = ntohs(address.sin_port);
  return listener;
}

LoopbackSocket LoopbackSocket::Connect(int port) {
  LoopbackSocket connection(static_cast<std::intptr_t>(NewSocket()));
  sockaddr_in address = Loopback(port);
  if (!connection.valid() || connect(static_cast<SOCKET>(connection.handle_),
                                     reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return LoopbackSocket();
  }
  return connection;
}

// Needs no start-up: the listening socket already came from NewSocket.
LoopbackSocket LoopbackSocket::Accept() {
  return LoopbackSocket(
      static_cast<std::intptr_t>(accept(static_cast<SOCKET>(handle_), nullptr, nullptr)));
}

LoopbackSocket::Wait LoopbackSocket::WaitReadable(int milliseconds) {
  return WaitFor(handle_, POLLRDNORM, milliseconds);
}

LoopbackSocket::Wait LoopbackSocket::WaitWritable(int milliseconds) {
  return WaitFor(handle_, POLLWRNORM, milliseconds);
}

long LoopbackSocket::Send(const char* bytes, std::size_t size) {
  // SOCKET_ERROR is -1, which keeps the header's promise of a value below 0 on failure.
  return send(static_cast<SOCKET>(handle_), bytes, Clamped(size), 0);
}

long LoopbackSocket::Receive(char* bytes, std::size_t size) {
  return recv(static_cast<SOCKET>(handle_), bytes, Clamped(size), 0);
}

}  // namespace quillet::testing
