/*
 * Finds a free loopback port by binding a temporary TCP socket to port 0, which makes the kernel
 * choose one.
 */
#include "foundation/loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dedava {

LoopbackPortUnavailable::LoopbackPortUnavailable(std::string detail)
    : std::runtime_error("This computer had " + detail + "."), detail_(std::move(detail)) {}

int LoopbackPort::free() {
  const int socketDescriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socketDescriptor < 0) throw LoopbackPortUnavailable("no socket for a local port");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // getsockname overwrites the address with the bound one, replacing port 0 with the chosen
  // number.
  if (::bind(socketDescriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socketDescriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(socketDescriptor);
    throw LoopbackPortUnavailable("no free local port");
  }
  ::close(socketDescriptor);
  // Converted from network byte order. The socket is already closed, so nothing reserves the port
  // for the caller.
  return ntohs(address.sin_port);
}

}  // namespace dedava
