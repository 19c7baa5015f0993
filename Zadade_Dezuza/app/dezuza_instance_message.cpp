/*
 * Packs paths into one NUL-delimited message and unpacks it strictly, chooses where the socket
 * lies, and checks whose process is at its other end. decode() refuses the whole message at the
 * first flaw, so a caller gets either all of the paths or none.
 */
#include "app/dezuza_instance_message.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

namespace dedava::dezuza {

std::string DezuzaInstanceMessage::encode(const std::vector<std::filesystem::path>& paths) {
  // The header's own closing NUL is part of its 21 bytes and is copied along.
  std::string message(header);
  for (const auto& path : paths) {
    message += path.string();
    message.push_back('\0');
  }
  return message;
}

std::optional<std::vector<std::filesystem::path>> DezuzaInstanceMessage::decode(std::string_view message) {
  if (message.size() > maximumBytes || message.substr(0, header.size()) != header) return std::nullopt;
  std::vector<std::filesystem::path> paths;
  std::string_view rest = message.substr(header.size());
  // A header with nothing after it gives an empty list, not none: a launch that names no files is
  // still a message.
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    // After "/a\0/b", "/a" is read, but "/b" lacks its NUL, so a message cut short is refused as a
    // whole.
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    std::filesystem::path path(std::string(rest.substr(0, end)));
    if (!path.is_absolute()) return std::nullopt;
    paths.push_back(std::move(path));
    rest.remove_prefix(end + 1);
  }
  return paths;
}

std::filesystem::path DezuzaInstanceMessage::socketPath(
    const std::map<std::string, std::string>& environment,
    const std::function<std::filesystem::path()>& privateTemporary) {
  // A local socket's path must fit its address (107 bytes and a NUL).
  constexpr std::size_t longest = sizeof(sockaddr_un::sun_path) - 1;
  const auto runtime = environment.find("XDG_RUNTIME_DIR");
  if (runtime != environment.end() && std::filesystem::path(runtime->second).is_absolute()) {
    auto path = std::filesystem::path(runtime->second) / socketName;
    if (path.string().size() <= longest) return path;
  }
  return privateTemporary() / socketName;
}

bool DezuzaInstanceMessage::peerIsSameUser(int socketDescriptor) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  // The kernel supplies these credentials for the connection, so they do not rest on anything the
  // peer sends.
  if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof(credentials)) {
    return false;
  }
  return credentials.uid == ::geteuid();
}

}  // namespace dedava::dezuza
