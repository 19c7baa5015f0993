// What a second launch tells the running program over its local socket:
// open these files (absolute paths, in order) and come forward. The message
// is a fixed header followed by each path ending in a NUL byte; the sender
// closes the connection after it. The running program only listens for
// peers of its own user (checked on the socket itself), and reads paths as
// paths, never as options.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

struct DezuzaInstanceMessage {
  DezuzaInstanceMessage() = delete;

  static constexpr std::string_view header = std::string_view("zareve-veduri-open/1\0", 21);
  // A message larger than this is refused (and the connection dropped).
  static constexpr std::size_t maximumBytes = 1 << 20;
  // The socket's file name in its folder.
  static constexpr std::string_view socketName = "org.zareveveduri.ZareveVeduri.instance";

  static std::string encode(const std::vector<std::filesystem::path>& paths);
  // The paths of a whole message; none when it is not one (wrong header, a
  // path that is empty, relative, or not ended by its NUL byte).
  static std::optional<std::vector<std::filesystem::path>> decode(std::string_view message);

  // Where the running program listens: in $XDG_RUNTIME_DIR when it is set to
  // an absolute path short enough for a socket address, else (unset, empty
  // or relative, which the base-directory rules ignore, or too long) in the
  // folder `privateTemporary` gives, asked only then.
  static std::filesystem::path socketPath(const std::map<std::string, std::string>& environment,
                                          const std::function<std::filesystem::path()>& privateTemporary);

  // Whether the process at the other end of the connected local socket runs
  // as this process's user (SO_PEERCRED); false when that cannot be told.
  static bool peerIsSameUser(int socketDescriptor);
};

}  // namespace dedava::dezuza
