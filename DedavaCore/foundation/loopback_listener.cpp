/*
 * Decides whether the sockets listening on a loopback port belong to a given process. The socket
 * inode links the two sides: the kernel's TCP tables give the inodes of matching listeners, and
 * the links under the process's fd folder give the inodes it holds. ownership() gathers both sets
 * and compares them. Rows and links that cannot be parsed are skipped.
 */
#include "foundation/loopback_listener.h"

#include "foundation/durable_file.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace dedava {

namespace {

constexpr std::string_view kListenState = "0A";
// Addresses as the kernel prints them: 32-bit words in host (little-endian) order.
constexpr std::string_view kIPv4Loopback = "0100007F";
constexpr std::string_view kIPv4Any = "00000000";
constexpr std::string_view kIPv6Any = "00000000000000000000000000000000";
constexpr std::string_view kIPv6MappedLoopback = "0000000000000000FFFF00000100007F";

// One of the kernel's socket tables, as much of it as a busy computer's
// table holds.
std::string readWhole(const std::filesystem::path& file) {
  constexpr std::size_t largestTableBytes = std::size_t{256} << 20;
  // When no text comes back the table counts as empty, so the other table can still supply
  // listeners.
  return DurableFile::readIfReadable(
             file,
             {.limit = largestTableBytes, .links = DurableFile::Links::follow, .extent = DurableFile::Extent::head})
      .value_or("");
}

// "sl local_address rem_address st ... uid timeout inode": the fields used
// are the local address (1), the state (3) and the inode (9).
void collectListeners(std::string_view table, int port, bool isIPv6, std::set<std::uint64_t>& inodes) {
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> field;
    // Pairs joined by a colon count as one field, which puts the inode at 9 although the heading
    // has more words before it. Reading stops there, as later columns are not needed.
    for (std::string value; field.size() < 10 && fields >> value;) field.push_back(value);
    if (field.size() < 10 || field[3] != kListenState) continue;
    const auto colon = field[1].find(':');
    if (colon == std::string::npos) continue;
    const std::string address = field[1].substr(0, colon);
    int localPort = -1;
    try {
      // The port is hexadecimal: "0100007F:1F90" is port 8080.
      localPort = std::stoi(field[1].substr(colon + 1), nullptr, 16);
    } catch (const std::exception&) {
      continue;
    }
    if (localPort != port) continue;
    const bool reachable = isIPv6 ? (address == kIPv6Any || address == kIPv6MappedLoopback)
                                  : (address == kIPv4Loopback || address == kIPv4Any);
    if (!reachable) continue;
    try {
      inodes.insert(std::stoull(field[9]));
    } catch (const std::exception&) {
    }
  }
}

}  // namespace

std::set<std::uint64_t> LoopbackListener::listeningSocketInodes(std::string_view procNetTcp,
                                                                std::string_view procNetTcp6, int port) {
  std::set<std::uint64_t> inodes;
  collectListeners(procNetTcp, port, false, inodes);
  // A dual-stack socket that also takes IPv4 connections is listed only in the IPv6 table, so both
  // are needed.
  collectListeners(procNetTcp6, port, true, inodes);
  inodes.erase(0);  // a socket in the middle of closing
  return inodes;
}

std::set<std::uint64_t> LoopbackListener::listeningSocketInodes(int port) {
  return listeningSocketInodes(readWhole("/proc/net/tcp"), readWhole("/proc/net/tcp6"), port);
}

std::set<std::uint64_t> LoopbackListener::socketInodesOfProcess(std::int32_t pid) {
  std::set<std::uint64_t> inodes;
  if (pid <= 0) return inodes;
  constexpr std::string_view prefix = "socket:[";
  std::error_code error;
  // The error_code forms keep a process that exits or denies access from throwing; the loop ends
  // with what was collected so far.
  for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && entry != end; entry.increment(error)) {
    // Kept apart from the loop's error, so a descriptor closed in the meantime skips only itself.
    std::error_code linkError;
    const std::string target = std::filesystem::read_symlink(entry->path(), linkError).string();
    if (linkError || !target.starts_with(prefix) || !target.ends_with("]")) continue;
    try {
      // "socket:[12345]" has 14 characters; without the 8 of the prefix and the closing bracket, 5
      // remain: 12345.
      inodes.insert(std::stoull(target.substr(prefix.size(), target.size() - prefix.size() - 1)));
    } catch (const std::exception&) {
    }
  }
  return inodes;
}

LoopbackListenerOwnership LoopbackListener::ownership(int port, std::int32_t pid) {
  const auto listeners = listeningSocketInodes(port);
  if (listeners.empty()) return LoopbackListenerOwnership::none;
  const auto owned = socketInodesOfProcess(pid);
  // One listener outside the process is enough: with listeners 501 and 502 and only 501 owned, the
  // answer is foreign. A process whose descriptors cannot be read owns none, so that is foreign
  // too. The answer holds for the moment of reading.
  for (auto inode : listeners) {
    if (!owned.contains(inode)) return LoopbackListenerOwnership::foreign;
  }
  return LoopbackListenerOwnership::process;
}

}  // namespace dedava
