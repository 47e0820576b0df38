/*
 * Implements LoopbackSocket with POSIX calls. Listen and Connect wrap a new descriptor at once, so
 * a failed later step closes it on return and the caller gets an invalid socket. The waits share
 * one poll helper, while Send and Receive make a single transfer that may cover fewer bytes than
 * asked.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/loopback_socket.h"

namespace quillet::testing {
namespace {

// Port 0, as Listen passes it, lets the system pick a free port.
sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

LoopbackSocket::Wait WaitFor(std::intptr_t handle, short events, int milliseconds) {
  pollfd entry{static_cast<int>(handle), events, 0};
  const int ready = poll(&entry, 1, milliseconds);
  // poll also reports errors and hang-ups that `events` did not ask for; they count as ready, and
  // the next call on the socket tells what happened.
  if (ready > 0) return LoopbackSocket::Wait::kReady;
  // A signal can end the wait early, so kTimedOut may come before `milliseconds` have passed.
  if (ready == 0 || errno == EINTR) return LoopbackSocket::Wait::kTimedOut;
  return LoopbackSocket::Wait::kFailed;
}

}  // namespace

void LoopbackSocket::Close() {
  if (valid()) close(static_cast<int>(handle_));
  // Makes a second Close do nothing, so a descriptor number the system has since reused is not
  // closed.
  handle_ = kInvalid;
}

LoopbackSocket LoopbackSocket::Listen(int& port) {
  LoopbackSocket listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof(address);
  if (!listener.valid() ||
      bind(static_cast<int>(listener.handle_), reinterpret_cast<sockaddr*>(&address),
           sizeof(address)) != 0 ||
      listen(static_cast<int>(listener.handle_), 64) != 0 ||
      getsockname(static_cast<int>(listener.handle_), reinterpret_cast<sockaddr*>(&address),
                  &length) != 0) {
    return LoopbackSocket();
  }
  port = ntohs(address.sin_port);
  return listener;
}

LoopbackSocket LoopbackSocket::Connect(int port) {
  LoopbackSocket connection(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = Loopback(port);
  if (!connection.valid() ||
      connect(static_cast<int>(connection.handle_), reinterpret_cast<sockaddr*>(&address),
              sizeof(address)) != 0) {
    return LoopbackSocket();
  }
  return connection;
}

LoopbackSocket LoopbackSocket::Accept() {
  return LoopbackSocket(accept4(static_cast<int>(handle_), nullptr, nullptr, SOCK_CLOEXEC));
}

LoopbackSocket::Wait LoopbackSocket::WaitReadable(int milliseconds) {
  return WaitFor(handle_, POLLIN, milliseconds);
}

LoopbackSocket::Wait LoopbackSocket::WaitWritable(int milliseconds) {
  return WaitFor(handle_, POLLOUT, milliseconds);
}

long LoopbackSocket::Send(const char* bytes, std::size_t size) {
  for (;;) {
    // With MSG_NOSIGNAL a vanished peer gives -1 instead of a SIGPIPE that would end the process.
    const ssize_t sent = send(static_cast<int>(handle_), bytes, size, MSG_NOSIGNAL);
    if (sent >= 0 || errno != EINTR) return static_cast<long>(sent);
  }
}

long LoopbackSocket::Receive(char* bytes, std::size_t size) {
  for (;;) {
    const ssize_t got = recv(static_cast<int>(handle_), bytes, size, 0);
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

}  // namespace quillet::testing
