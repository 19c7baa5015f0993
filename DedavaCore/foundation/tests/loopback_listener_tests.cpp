/*
 * Checks how the owner of a listening loopback port is found. The first test feeds fixed texts in
 * the form of Linux's /proc/net/tcp and tcp6 to the parsing step, which yields socket inodes. The
 * second opens a real socket and asks for its ownership as seen by this process, by another
 * process, and for a port with no listener.
 */
#include "foundation/loopback_listener.h"

#include "foundation/loopback_port.h"
#include "foundation/process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dedava {
namespace {

// A listening socket of this process on 127.0.0.1.
class Listener {
 public:
  // Port zero in the address lets the kernel choose a free port, so parallel runs do not collide;
  // `getsockname` can report the choice once `bind` has made it.
  Listener() {
    // SOCK_CLOEXEC keeps the socket out of programs started later. Without it the `sleep` below
    // could inherit the listener and would no longer count as foreign to it.
    descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (descriptor_ < 0 || ::bind(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(descriptor_, 4) != 0 ||
        ::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      // A fatal assertion cannot be used in a constructor, so the failure is recorded and
      // construction goes on.
      ADD_FAILURE() << "the test could not listen on 127.0.0.1";
    }
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(descriptor_); }
  int port() const { return port_; }

 private:
  int descriptor_ = -1;
  int port_ = 0;
};

TEST(LoopbackListener, ReadsListenersOfTheProcTables) {
  // Addresses are hexadecimal in the byte order of a little-endian machine: 0100007F is 127.0.0.1.
  // Ports read normally, 1F90 being 8080 and 1F91 being 8081. State 0A is a listener and 01 an
  // established connection; the inode is the number after the timeout.
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1 0 100 0 0 10 0\n"
      "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 222 1 0 100 0 0 10 0\n"
      "   2: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 333 1 0 20 4 30 10 -1\n"
      "   3: 0200007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 444 1 0 100 0 0 10 0\n"
      "   4: 0100007F:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 555 1 0 100 0 0 10 0\n";
  // An IPv6 address is four 32-bit groups, each with its bytes reversed. So 01000000 at the end is
  // ::1, and FFFF0000 followed by 0100007F is the mapped form of 127.0.0.1.
  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  1000        0 666 1 0 100 0 0 10 0\n"
      "   1: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  1000        0 777 1 0 100 0 0 10 0\n"
      "   2: 0000000000000000FFFF00000100007F:1F90 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  1000        0 888 1 0 100 0 0 10 0\n";
  // 127.0.0.1, 0.0.0.0, :: and ::ffff:127.0.0.1 reach the port; a connection,
  // 127.0.0.2, another port and ::1 do not.
  EXPECT_EQ(LoopbackListener::listeningSocketInodes(tcp, tcp6, 8080), (std::set<std::uint64_t>{111, 222, 666, 888}));
  // An empty table is valid input and adds nothing.
  EXPECT_EQ(LoopbackListener::listeningSocketInodes(tcp, "", 8081), (std::set<std::uint64_t>{555}));
  EXPECT_TRUE(LoopbackListener::listeningSocketInodes("", "", 8080).empty());
}

TEST(LoopbackListener, TellsTheOwnerOfARealListener) {
  Listener listener;
  EXPECT_EQ(LoopbackListener::ownership(listener.port(), static_cast<std::int32_t>(::getpid())),
            LoopbackListenerOwnership::process);

  // The child has to be alive while it is asked about; 30 seconds leaves ample time, and
  // `terminate` spares the test the rest.
  ProcessSpec spec;
  spec.executable = "sleep";
  spec.arguments = {"30"};
  ChildProcess other(spec);
  EXPECT_EQ(LoopbackListener::ownership(listener.port(), static_cast<std::int32_t>(other.pid())),
            LoopbackListenerOwnership::foreign);
  other.terminate();

  // Nobody listens on this port, so the answer is `none` and not `foreign`, although this process
  // does not own it either.
  const int closedPort = LoopbackPort::free();
  EXPECT_EQ(LoopbackListener::ownership(closedPort, static_cast<std::int32_t>(::getpid())),
            LoopbackListenerOwnership::none);
}

}  // namespace
}  // namespace dedava
