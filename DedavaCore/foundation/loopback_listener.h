// Who listens on a port of 127.0.0.1. A child server is given a port that
// was free a moment before it binds it; any local program could take the port
// in between and receive what is meant for the child (audio, API keys). A
// client checks that every listening socket a connection to 127.0.0.1:port
// could reach is one of the child's own descriptors before it sends anything.
// Read from procfs: the listening sockets of /proc/net/tcp and tcp6 and the
// socket inodes among /proc/<pid>/fd.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>

namespace dedava {

enum class LoopbackListenerOwnership {
  none,     // nothing listens there (yet)
  process,  // every listener is a socket of the process
  foreign,  // at least one listener belongs to another program
};

struct LoopbackListener {
  LoopbackListener() = delete;

  // The inodes of the listening TCP sockets bound to 127.0.0.1, 0.0.0.0, ::
  // or ::ffff:127.0.0.1 on the port, read from procfs table texts.
  static std::set<std::uint64_t> listeningSocketInodes(std::string_view procNetTcp, std::string_view procNetTcp6,
                                                       int port);
  // The same from this machine's tables.
  static std::set<std::uint64_t> listeningSocketInodes(int port);
  // The socket inodes among the open descriptors of a process (empty when
  // they cannot be read).
  static std::set<std::uint64_t> socketInodesOfProcess(std::int32_t pid);

  static LoopbackListenerOwnership ownership(int port, std::int32_t pid);
};

}  // namespace dedava
