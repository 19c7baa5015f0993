// What a second launch sends: absolute paths after a fixed header, read
// strictly; where the socket lives; and the same-user check on a real socket.
#include "app/dezuza_instance_message.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace dedava::dezuza {
namespace {

using namespace std::string_literals;

TEST(InstanceMessage, PathsGoThereAndBackAndAnythingElseIsRefused) {
  // The names hold a space, leading dashes, bytes outside ASCII and a newline, so neither
  // whitespace nor a line end can serve as the separator between paths.
  const std::vector<std::filesystem::path> paths = {"/r/a b.mov", "/r/--dedava-use-mocks",
                                                    "/r/\xc3\xa9t\xc3\xa9\n.wav"};
  EXPECT_EQ(DezuzaInstanceMessage::decode(DezuzaInstanceMessage::encode(paths)), paths);
  // No paths is a valid message: it decodes to an empty list, which differs from the refusal
  // checked below.
  EXPECT_EQ(DezuzaInstanceMessage::decode(DezuzaInstanceMessage::encode({})), std::vector<std::filesystem::path>{});

  const std::string header(DezuzaInstanceMessage::header);
  // The s suffix keeps the NUL bytes inside each literal. In turn: an empty message, another
  // header, a relative path, a path without its closing NUL, an empty path, an empty path after a
  // good one, and a message longer than maximumBytes by the header's length.
  for (const std::string& refused :
       {""s, "zareve-veduri-open/2\0/a\0"s, header + "relative.mov\0"s, header + "/a.mov"s, header + "\0"s,
        header + "/a\0\0"s, header + std::string(DezuzaInstanceMessage::maximumBytes, 'a')}) {
    EXPECT_FALSE(DezuzaInstanceMessage::decode(refused)) << refused.substr(0, 40);
  }
}

TEST(InstanceMessage, TheSocketLivesInTheRuntimeFolderElseThePrivateTemporaryOne) {
  // Counts the calls of the fallback, to show when it is used.
  int asked = 0;
  const auto privateTemporary = [&asked] {
    ++asked;
    return std::filesystem::path("/scratch/private");
  };
  EXPECT_EQ(DezuzaInstanceMessage::socketPath({{"XDG_RUNTIME_DIR", "/run/user/1000"}}, privateTemporary),
            "/run/user/1000/org.zareveveduri.ZareveVeduri.instance");
  EXPECT_EQ(asked, 0) << "the private folder is made only when it is needed";
  EXPECT_EQ(DezuzaInstanceMessage::socketPath({}, privateTemporary),
            "/scratch/private/org.zareveveduri.ZareveVeduri.instance");
  EXPECT_EQ(DezuzaInstanceMessage::socketPath({{"XDG_RUNTIME_DIR", "relative"}}, privateTemporary),
            "/scratch/private/org.zareveveduri.ZareveVeduri.instance");
  EXPECT_EQ(DezuzaInstanceMessage::socketPath({{"XDG_RUNTIME_DIR", ""}}, privateTemporary),
            "/scratch/private/org.zareveveduri.ZareveVeduri.instance");
  // With the slash and the 38-character socket name this comes to 5 + 80 + 1 + 38 = 124 bytes,
  // more than the 108 a Unix socket address holds on Linux.
  EXPECT_EQ(DezuzaInstanceMessage::socketPath({{"XDG_RUNTIME_DIR", "/run/" + std::string(80, 'x')}}, privateTemporary),
            "/scratch/private/org.zareveveduri.ZareveVeduri.instance")
      << "too long for a socket address";
  // One call for each of the four fallbacks: unset, relative, empty and too long.
  EXPECT_EQ(asked, 4);
}

TEST(InstanceMessage, APeerOfThisUserPassesAndSomethingThatIsNoSocketDoesNot) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  // This process made both ends, so the peer's user is its own.
  EXPECT_TRUE(DezuzaInstanceMessage::peerIsSameUser(ends[0]));
  ::close(ends[0]);
  ::close(ends[1]);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  // A pipe end is open and belongs to this user but has no socket peer, so the answer must be no.
  EXPECT_FALSE(DezuzaInstanceMessage::peerIsSameUser(pipeEnds[0]));
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  EXPECT_FALSE(DezuzaInstanceMessage::peerIsSameUser(-1));
}

}  // namespace
}  // namespace dedava::dezuza
