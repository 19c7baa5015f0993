#include "traced_writes.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace dedava::testing {

namespace fs = std::filesystem;

std::vector<std::string> straceArguments() {
  return {// Every process and thread, the filter in the kernel (calls not asked for cost nothing),
          // folders' descriptors as their paths, whole names, no signals and no exit lines.
          "-f",
          "--seccomp-bpf",
          "-y",
          "-s",
          "4096",
          "-qq",
          "-e",
          "signal=none",
          "-e",
          "trace=open,openat,openat2,creat,truncate,rename,renameat,renameat2,unlink,unlinkat,rmdir,mkdir,mkdirat,"
          "link,linkat,symlink,symlinkat,mknod,mknodat,execve,execveat,clone,clone3,fork,vfork"};
}

namespace {

// One call of the trace, joined when the trace split it.
struct Call {
  int pid = 0;
  std::string name;
  std::vector<std::string> arguments;  // as the trace shows them, split at the top level
  std::string result;
  std::string line;
};

// A string argument of the trace ("…" with C escapes) as its bytes.
std::string unquoted(std::string_view shown) {
  if (shown.size() < 2 || shown.front() != '"') return std::string(shown);
  const auto close = shown.rfind('"');
  std::string_view inside = shown.substr(1, close == 0 ? shown.size() - 1 : close - 1);
  std::string bytes;
  for (std::size_t at = 0; at < inside.size(); ++at) {
    if (inside[at] != '\\' || at + 1 == inside.size()) {
      bytes += inside[at];
      continue;
    }
    const char escaped = inside[++at];
    switch (escaped) {
      case 'n': bytes += '\n'; break;
      case 't': bytes += '\t'; break;
      case 'r': bytes += '\r'; break;
      case 'v': bytes += '\v'; break;
      case 'f': bytes += '\f'; break;
      case 'x': {
        int value = 0;
        for (int digits = 0; digits < 2 && at + 1 < inside.size() && std::isxdigit(inside[at + 1]); ++digits) {
          value = value * 16 + std::stoi(std::string(1, inside[++at]), nullptr, 16);
        }
        bytes += static_cast<char>(value);
        break;
      }
      default:
        if (escaped >= '0' && escaped <= '7') {
          int value = escaped - '0';
          for (int digits = 1; digits < 3 && at + 1 < inside.size() && inside[at + 1] >= '0' && inside[at + 1] <= '7';
               ++digits) {
            value = value * 8 + (inside[++at] - '0');
          }
          bytes += static_cast<char>(value);
        } else {
          bytes += escaped;
        }
    }
  }
  return bytes;
}

// The arguments between the call's parentheses, split at the commas of the
// top level: not inside a string, braces, brackets or a descriptor's <path>.
std::vector<std::string> splitArguments(std::string_view text) {
  std::vector<std::string> arguments;
  std::string current;
  int depth = 0;
  bool inString = false;
  bool inPath = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (inString) {
      current += c;
      if (c == '\\' && at + 1 < text.size()) {
        current += text[++at];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (inPath) {
      current += c;
      if (c == '>') inPath = false;
      continue;
    }
    if (c == '"') inString = true;
    if (c == '<' && !current.empty() &&
        (std::isdigit(static_cast<unsigned char>(current.back())) || current.ends_with("AT_FDCWD"))) {
      inPath = true;
    }
    if (c == '{' || c == '[' || c == '(') ++depth;
    if (c == '}' || c == ']' || c == ')') --depth;
    if (c == ',' && depth == 0) {
      arguments.push_back(current);
      current.clear();
      while (at + 1 < text.size() && text[at + 1] == ' ') ++at;
      continue;
    }
    current += c;
  }
  if (!current.empty()) arguments.push_back(current);
  return arguments;
}

// The call of a joined line "name(arguments) = result"; none for what is no call.
std::optional<Call> callOf(int pid, const std::string& text) {
  const auto open = text.find('(');
  if (open == std::string::npos || open == 0) return std::nullopt;
  const std::string name = text.substr(0, open);
  if (!std::all_of(name.begin(), name.end(),
                   [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }))
    return std::nullopt;
  // The result follows the last ") = " (with the trace's alignment spaces).
  std::size_t close = std::string::npos;
  for (std::size_t at = text.size(); at-- > open;) {
    if (text[at] != ')') continue;
    std::size_t after = at + 1;
    while (after < text.size() && text[after] == ' ') ++after;
    if (after + 1 < text.size() && text[after] == '=' && text[after + 1] == ' ') {
      close = at;
      break;
    }
  }
  if (close == std::string::npos) return std::nullopt;
  Call call;
  call.pid = pid;
  call.name = name;
  call.arguments = splitArguments(std::string_view(text).substr(open + 1, close - open - 1));
  std::size_t result = text.find('=', close) + 1;
  while (result < text.size() && text[result] == ' ') ++result;
  call.result = text.substr(result);
  call.line = text;
  return call;
}

// Every call of the trace in its order, the split ones joined.
std::vector<Call> callsIn(const std::string& trace) {
  std::vector<Call> calls;
  std::map<int, std::string> unfinished;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::size_t at = 0;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
    if (at == 0) continue;
    const int pid = std::stoi(line.substr(0, at));
    while (at < line.size() && line[at] == ' ') ++at;
    std::string text = line.substr(at);
    constexpr std::string_view cut = "<unfinished ...>";
    if (text.ends_with(cut)) {
      unfinished[pid] = text.substr(0, text.size() - cut.size());
      continue;
    }
    if (text.starts_with("<... ")) {
      const auto resumed = text.find(" resumed>");
      if (resumed == std::string::npos) continue;
      const auto found = unfinished.find(pid);
      const std::string head = found != unfinished.end() ? found->second : text.substr(5, resumed - 5) + "(";
      if (found != unfinished.end()) unfinished.erase(found);
      text = head + text.substr(resumed + 9);
    }
    if (auto call = callOf(pid, text)) calls.push_back(std::move(*call));
  }
  return calls;
}

// A descriptor argument: AT_FDCWD (with its path when the trace gave it) or "<n></path>".
struct Descriptor {
  bool workingFolder = false;
  std::optional<fs::path> folder;
};
Descriptor descriptorOf(const std::string& shown) {
  Descriptor descriptor;
  descriptor.workingFolder = shown.starts_with("AT_FDCWD");
  const auto open = shown.find('<');
  if (open != std::string::npos && shown.ends_with('>'))
    descriptor.folder = shown.substr(open + 1, shown.size() - open - 2);
  return descriptor;
}

TracedName nameAt(const std::vector<std::string>& arguments, std::size_t descriptorAt, std::size_t nameAt,
                  const fs::path& workingFolder, bool written = true) {
  TracedName traced;
  traced.written = written;
  if (nameAt >= arguments.size()) return traced;
  traced.name = unquoted(arguments[nameAt]);
  fs::path base = workingFolder;
  if (descriptorAt < arguments.size()) {
    const Descriptor descriptor = descriptorOf(arguments[descriptorAt]);
    if (!descriptor.workingFolder) traced.heldFolder = descriptor.folder.value_or(fs::path("(descriptor)"));
    if (descriptor.folder) base = *descriptor.folder;
  }
  traced.path = fs::path(traced.name).is_absolute() ? fs::path(traced.name) : base / traced.name;
  traced.path = traced.path.lexically_normal();
  return traced;
}

constexpr std::size_t none = static_cast<std::size_t>(-1);

bool opensForWriting(const std::string& flags) {
  for (const char* flag : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_TMPFILE"}) {
    if (flags.find(flag) != std::string::npos) return true;
  }
  return false;
}

// The write a call makes; none for a read-only open or a call that writes nothing.
std::optional<TracedWrite> writeOf(const Call& call, const fs::path& workingFolder) {
  TracedWrite write;
  write.pid = call.pid;
  write.call = call.name;
  write.result = call.result;
  write.line = call.line;
  const auto& a = call.arguments;
  const auto name = [&](std::size_t descriptor, std::size_t at, bool written = true) {
    write.names.push_back(nameAt(a, descriptor, at, workingFolder, written));
  };
  const std::string& n = call.name;
  if (n == "open" || n == "openat" || n == "openat2" || n == "creat") {
    const bool at = n == "openat" || n == "openat2";
    const std::size_t flagsAt = at ? 2 : 1;
    write.flags = n == "creat" ? "O_CREAT|O_WRONLY|O_TRUNC" : (flagsAt < a.size() ? a[flagsAt] : "");
    if (!opensForWriting(write.flags)) return std::nullopt;
    name(at ? 0 : none, at ? 1 : 0);
  } else if (n == "truncate") {
    name(none, 0);
  } else if (n == "rename" || n == "link" || n == "symlink") {
    name(none, 0, n == "rename");
    name(none, 1);
  } else if (n == "renameat" || n == "renameat2" || n == "linkat") {
    name(0, 1, n != "linkat");
    name(2, 3);
  } else if (n == "symlinkat") {
    name(none, 0, false);
    name(1, 2);
  } else if (n == "unlink" || n == "rmdir" || n == "mkdir" || n == "mknod") {
    name(none, 0);
    write.removes = n == "unlink" || n == "rmdir";
    write.makesFolder = n == "mkdir";
  } else if (n == "unlinkat" || n == "mkdirat" || n == "mknodat") {
    name(0, 1);
    write.removes = n == "unlinkat";
    write.makesFolder = n == "mkdirat";
  } else {
    return std::nullopt;
  }
  return write;
}

}  // namespace

bool TracedName::byPath() const {
  return !heldFolder || name.empty() || name.front() == '/' || name.find('/') != std::string::npos;
}

std::vector<std::string> TracedWrite::faults() const {
  std::vector<std::string> faults;
  const bool byPath =
      std::any_of(names.begin(), names.end(), [](const TracedName& n) { return n.written && n.byPath(); });
  if (byPath) faults.push_back("by path, not relative to a held folder's descriptor");
  const bool opens = call == "open" || call == "openat" || call == "openat2" || call == "creat";
  if (opens && flags.find("O_NOFOLLOW") == std::string::npos &&
      flags.find("RESOLVE_NO_SYMLINKS") == std::string::npos) {
    faults.push_back("without O_NOFOLLOW");
  }
  return faults;
}

std::string TracedWrite::described() const {
  std::string text = program.filename().string() + " (pid " + std::to_string(pid) + "): " + call;
  for (const auto& name : names) {
    text += " ";
    if (name.heldFolder) text += "[" + name.heldFolder->string() + "] ";
    text += "\"" + name.name + "\"";
  }
  if (!flags.empty()) text += " " + flags;
  text += " = " + result;
  const auto wrong = faults();
  for (std::size_t at = 0; at < wrong.size(); ++at) text += (at == 0 ? ": " : ", ") + wrong[at];
  return text;
}

std::vector<TracedWrite> writesIn(const std::string& trace, const fs::path& workingFolder) {
  const std::vector<Call> calls = callsIn(trace);
  // Who started whom, and what each process ran from when on.
  std::map<int, std::pair<int, std::size_t>> parent;  // child -> (parent, index of the fork)
  std::map<int, std::vector<std::pair<std::size_t, fs::path>>> started;
  for (std::size_t index = 0; index < calls.size(); ++index) {
    const Call& call = calls[index];
    const bool forks = call.name == "clone" || call.name == "clone3" || call.name == "fork" || call.name == "vfork";
    if (forks && !call.result.empty() && std::isdigit(static_cast<unsigned char>(call.result.front()))) {
      parent[std::stoi(call.result)] = {call.pid, index};
    }
    if ((call.name == "execve" || call.name == "execveat") && call.result.starts_with("0") && !call.arguments.empty()) {
      started[call.pid].push_back({index, unquoted(call.arguments[call.name == "execveat" ? 1 : 0])});
    }
  }
  const std::function<fs::path(int, std::size_t, int)> programAt = [&](int pid, std::size_t index, int depth) {
    const auto found = started.find(pid);
    if (found != started.end()) {
      for (auto it = found->second.rbegin(); it != found->second.rend(); ++it) {
        if (it->first <= index) return it->second;
      }
    }
    const auto up = parent.find(pid);
    if (up == parent.end() || depth > 64) return fs::path();
    return programAt(up->second.first, up->second.second, depth + 1);
  };
  std::vector<TracedWrite> writes;
  for (std::size_t index = 0; index < calls.size(); ++index) {
    auto write = writeOf(calls[index], workingFolder);
    if (!write) continue;
    write->program = programAt(calls[index].pid, index, 0);
    writes.push_back(std::move(*write));
  }
  return writes;
}

bool isOurs(const fs::path& program, const fs::path& buildFolder) {
  const std::string folder = buildFolder.lexically_normal().string();
  const std::string path = program.lexically_normal().string();
  return !folder.empty() && path.size() > folder.size() && path.starts_with(folder) &&
         (folder.back() == '/' || path[folder.size()] == '/');
}

std::optional<std::string> TracedExceptions::why(const TracedWrite& write) const {
  const auto under = [](const fs::path& path, const fs::path& folder) {
    const auto [end, inside] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end() && inside != path.end();
  };
  const auto every = [&](const std::function<bool(const TracedName&)>& test) {
    return std::all_of(write.names.begin(), write.names.end(),
                       [&](const TracedName& name) { return !name.written || test(name); });
  };
  // The system's own files: the null device a child's standard streams or
  // output thrown away go to, a thread's name under /proc. Nothing there
  // is a person's file, and none of them is a link one could put there.
  if (every([&](const TracedName& name) {
        return under(name.path, "/proc") || under(name.path, "/sys") || under(name.path, "/dev");
      })) {
    return "the system's own files (/dev, /proc, /sys)";
  }
  // Qt's QLocalServer, the program's single-instance socket: Qt makes the
  // socket in a fresh private folder ".XXXXXX" of the runtime folder, renames
  // it into place as "<application id>.instance" and removes the folder, and
  // removes a stale socket of that name before it listens, each by path.
  // The runtime folder is the user's own (mode 0700), and the program's lock
  // file beside the socket decides which copy of the program may listen.
  const auto qtSocketFolder = [&](const fs::path& path) {
    const std::string name = path.filename().string();
    return path.parent_path() == runtime && name.size() == 7 && name.front() == '.';
  };
  if (every([&](const TracedName& name) {
        const fs::path& path = name.path;
        if (write.call == "mkdir" || write.call == "rmdir") return qtSocketFolder(path);
        if (write.call == "rename")
          return (path.filename() == "s" && qtSocketFolder(path.parent_path())) ||
                 (path.parent_path() == runtime && path.extension() == ".instance");
        if (write.call == "unlink") return path.parent_path() == runtime && path.extension() == ".instance";
        return false;
      })) {
    return "Qt's local server makes and removes the single-instance socket by path in the runtime folder";
  }
  // Qt's standard paths make sure the runtime folder itself is there (mode
  // 0700) before the program asks for it; the PulseAudio client library
  // makes its own folder in it as the preview connects for its sound.
  if (write.call == "mkdir" &&
      every([&](const TracedName& name) { return name.path == runtime || name.path == runtime / "pulse"; })) {
    return "Qt and the PulseAudio client library make their folders in the runtime folder";
  }
  // fontconfig keeps its cache of the fonts it scanned in the user's cache
  // folder and writes it itself, when the fonts changed since.
  if (every([&](const TracedName& name) { return under(name.path, home / "cache" / "fontconfig"); })) {
    return "fontconfig writes its font cache itself";
  }
  return std::nullopt;
}

}  // namespace dedava::testing
