// What a trace of `strace -f` says about writes: each call that creates,
// opens for writing, truncates, renames or removes a file or folder, with
// the program whose process made it, and what in it breaks the writer's
// rules (a name opened for writing without O_NOFOLLOW, a call by path rather
// than relative to a held folder's descriptor). The trace is made with the
// options of `straceArguments()`: folders' descriptors decoded (-y), so a
// call's full path reads from the trace itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dedava::testing {

// The options of the traced runs, before "-o <file>" and the command.
std::vector<std::string> straceArguments();

// One place a call names: the folder it is relative to (none: by path, from
// the working folder, or AT_FDCWD), the name given, and where that is.
struct TracedName {
  std::optional<std::filesystem::path> heldFolder;  // the descriptor's folder
  std::string name;                                 // as the call gave it
  std::filesystem::path path;                       // the folder and the name, or the name from the working folder
  bool written = true;                              // false: only read (a link's old name, a symlink's target)
  bool byPath() const;                              // not one name relative to a held folder
};

struct TracedWrite {
  int pid = 0;
  std::filesystem::path program;  // the executable the process ran at the call
  std::string call;               // "openat", "unlink", …
  std::string flags;              // an open's flags ("O_WRONLY|O_CREAT|…"), else empty
  std::string result;             // what the call returned ("3</x/y>", "-1 ENOENT (…)")
  std::vector<TracedName> names;
  bool makesFolder = false;  // mkdir, mkdirat
  bool removes = false;      // unlink, unlinkat, rmdir
  std::string line;          // the call as the trace shows it

  bool succeeded() const { return !result.starts_with("-1"); }
  // What breaks the writer's rules, in words; empty when nothing does.
  std::vector<std::string> faults() const;
  // "zareve-veduri (pid 12): openat AT_FDCWD "/x/y" O_RDWR|O_CREAT: by path, without O_NOFOLLOW".
  std::string described() const;
};

// Every creating, writing, truncating, renaming or removing call in the
// trace, in order, with the program each came from (the last executable its
// process started, or its parent's at the fork). Calls split in two by the
// trace ("<unfinished ...>", "<... resumed>") are joined again. A name
// given relative to the working folder is taken from `workingFolder`.
std::vector<TracedWrite> writesIn(const std::string& trace, const std::filesystem::path& workingFolder);

// Whether the program is one of ours: an executable the build made (it lies
// in the build's folder).
bool isOurs(const std::filesystem::path& program, const std::filesystem::path& buildFolder);

// A call that keeps another way than the writer's, with why; the folders the
// check runs the program over name where its own files go.
struct TracedExceptions {
  std::filesystem::path home;     // HOME, and the XDG folders below it
  std::filesystem::path runtime;  // XDG_RUNTIME_DIR
  // Why the call is let be, when it is one of the listed exceptions.
  std::optional<std::string> why(const TracedWrite& write) const;
};

}  // namespace dedava::testing
