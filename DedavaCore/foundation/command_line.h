// One way for a developer program to read its command line and to end.
//
// A program declares its arguments once, each with what it takes (a finite
// number in a range, a whole number in a range, a word of a list, a text,
// a file to read, a file or folder to write, a folder), and runs its work
// through `runCommandLineProgram`, which reads the arguments before any work:
//
//  - `--help` or `-h` prints the usage on standard output and exits 0;
//  - an unknown option, a missing value, a value its argument does not take,
//    a missing argument or one too many is refused: one line on standard
//    error that names the argument and what it takes, then the usage, and
//    exit status 2;
//  - the work's own late refusals (an argument checked against a file the
//    program probed) end the same way;
//  - any other failure of the work is its message on standard error and
//    exit status 1, after the outputs the work had not finished
//    (`PartialOutput`, program_outputs.h) are removed; nothing ends the
//    program with std::terminate;
//  - standard output is flushed and closed as the program ends: what could
//    not be written there (a full disk, /dev/full, a standard output that
//    was closed) is "<program>: write error: <reason>" on standard error and
//    exit status 1, as the system's own tools end;
//  - SIGINT, SIGTERM or SIGHUP while the work runs removes the outputs it
//    had not finished and ends the program at once with exit status 128 +
//    the signal's number (the process's exit steps still run: its children
//    are ended, its staging and scratch folders removed).
// A refusal or a failure is one line: what it quotes of the command line,
// and every control character of it, is written escaped as the log writes
// it (a newline in a path as "\n").
//
// Paths are checked as they are read. A file to read must be there and be a
// file, a FIFO or a character device that can be read (`tool <(command)`
// and /dev/stdin work; a FIFO is waited on until its writer writes, as any
// Unix tool waits on its input); a recording or a model, which is read in
// ranges or mapped, a plain file. A file to write must be absent or a plain
// file, in a folder that is there: a device, a FIFO, a link or a folder in
// its place is never replaced. A folder must be a folder. An output (a file
// or folder to write) that is one of the inputs given (the same device and
// inode, or the same path once resolved) is refused before any work, as
// writing it would destroy what is read.
//
// A standard descriptor that is closed as the program starts (`tool >&-`)
// is held by one that takes neither reads nor writes, so that no file the
// program opens takes its number and receives what is printed.
//
// `--command-line-json` (not in the usage) prints the declaration as JSON, so
// tests can try every argument of every program from one table.
#pragma once

#include "foundation/json_value.h"
#include "foundation/program_outputs.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

// An argument refused before the work: the one line naming it and what it takes.
// `usage` is that of the command refused (none: the program's own).
class CommandLineRefusal : public std::runtime_error {
 public:
  explicit CommandLineRefusal(const std::string& line, std::string usage = {})
      : std::runtime_error(line), usage_(std::move(usage)) {}
  const std::string& usage() const { return usage_; }

 private:
  std::string usage_;
};

// What one argument takes, and how its value is checked as it is read.
class ArgumentValue {
 public:
  enum class Kind {
    flag,          // no value
    text,          // a text that is not empty, and one its test accepts
    number,        // a finite number in a range
    wholeNumber,   // a whole number in a range
    choice,        // one word of a list
    input,         // a file, a FIFO or a character device that can be read
    inputFile,     // a plain file that can be read (a recording, a model)
    inputPath,     // a plain file or a folder (what a drop may hold)
    folder,        // a folder that is there
    outputFile,    // absent or a plain file, in a folder that is there
    outputFolder,  // a folder, or absent in a folder that is there
  };

  // `takes` says what the value is, as the refusals and the usage show it:
  // "seconds (a number of 0 or more)", "the RTTM file of the reference".
  static ArgumentValue text(std::string takes, std::function<bool(std::string_view)> accepts = {});
  // A text `parse` takes; what it throws (std::invalid_argument,
  // std::out_of_range) says why another is refused.
  static ArgumentValue parsed(std::string takes, std::function<void(std::string_view)> parse);
  // From `lowest` to `highest`, both included (`aboveLowest` excludes the lowest).
  static ArgumentValue number(std::string takes, double lowest, double highest);
  static ArgumentValue wholeNumber(std::string takes, std::int64_t lowest, std::int64_t highest);
  static ArgumentValue choice(std::string takes, std::vector<std::string> words);
  static ArgumentValue input(std::string takes);
  static ArgumentValue inputFile(std::string takes);
  static ArgumentValue inputPath(std::string takes);
  static ArgumentValue folder(std::string takes);
  static ArgumentValue outputFile(std::string takes);
  static ArgumentValue outputFolder(std::string takes);

  ArgumentValue& aboveLowest();
  // A value it takes, for the declaration's readers (tests that try every
  // argument of every program need one for a text they cannot make up).
  ArgumentValue& example(std::string text);

  Kind kind() const { return kind_; }
  const std::string& takes() const { return takes_; }
  bool isPath() const { return kind_ >= Kind::input; }

  // Why the text is not a value of this argument: for a path, what stands
  // there ("does not exist"); for a text `parse` refused, its reason; else
  // empty. None when it is one.
  std::optional<std::string> problem(const std::string& text) const;

  static std::string_view kindName(Kind kind);
  Json toJson() const;

 private:
  friend class CommandLine;
  ArgumentValue(Kind kind, std::string takes) : kind_(kind), takes_(std::move(takes)) {}

  Kind kind_;
  std::string takes_;
  std::function<bool(std::string_view)> accepts_;
  std::function<void(std::string_view)> parse_;
  double lowest_ = 0, highest_ = 0;
  bool lowestExcluded_ = false;
  std::int64_t wholeLowest_ = 0, wholeHighest_ = 0;
  std::vector<std::string> words_;
  std::string example_;
};

// What stands at the path, links followed, when it is neither a plain file
// nor a folder: "is a FIFO, neither a file nor a folder" (a device, a
// socket); none for a file, a folder or nothing there. A file or folder to
// read (ArgumentValue::inputPath) is refused in these words, and so is a
// recording given to the window.
std::optional<std::string> neitherFileNorFolder(const std::filesystem::path& path);

class CommandLineArguments;

// The declaration of one program's command line, or of one of its commands.
class CommandLine {
 public:
  enum class Presence {
    optional,   // once or not at all (given again, the later value counts)
    required,   // once (given again, the later value counts)
    repeated,   // any number of times (a positional: one or more)
    anyNumber,  // a positional: zero or more
  };

  // `program` as the usage names it ("reframe-analyze", "zareve-veduri
  // detect-speech"); `summary`, a sentence or two on what it does.
  CommandLine(std::string program, std::string summary);

  CommandLine& flag(std::string name, std::string description);
  // `name` starts with "--"; `valueName` stands for the value in the usage.
  CommandLine& option(std::string name, std::string valueName, ArgumentValue value,
                      Presence presence = Presence::optional);
  // In the order they come; `name` as the usage shows it, in angle brackets.
  CommandLine& positional(std::string name, ArgumentValue value, Presence presence = Presence::required);
  // Arguments that begin with `prefix` are handed to the work as they are,
  // with the next one when `takesNext` says so (the launch settings).
  CommandLine& passing(std::string prefix, std::string description,
                       std::function<bool(std::string_view argument)> takesNext);
  // A command named by the first argument, with arguments of its own.
  CommandLine& command(CommandLine line);
  // Checks of values together, run once all are read; they throw
  // CommandLineRefusal.
  CommandLine& check(std::function<void(const CommandLineArguments&)> rule);
  // A paragraph after the arguments in the usage.
  CommandLine& note(std::string text);

  const std::string& program() const { return program_; }
  std::string usage() const;
  Json toJson() const;

  // Reads the arguments after the program's path. Throws CommandLineRefusal,
  // or HelpAsked for --help, -h and --command-line-json.
  struct HelpAsked {
    std::string text;  // for standard output
  };
  CommandLineArguments read(const std::vector<std::string>& arguments) const;

 private:
  struct Declared {
    std::string name;
    std::string valueName;
    std::string description;             // flags
    std::optional<ArgumentValue> value;  // none for a flag
    Presence presence = Presence::optional;
    bool positional = false;
  };
  struct Passed {
    std::string prefix;
    std::string description;
    std::function<bool(std::string_view)> takesNext;
  };

  const Declared* findOption(std::string_view name) const;
  std::string synopsis() const;
  [[noreturn]] void refuse(const std::string& line) const;
  CommandLineArguments readOwn(const std::vector<std::string>& arguments, std::size_t from) const;
  void refuseOutputsThatAreInputs(const CommandLineArguments& read) const;

  std::string program_;
  std::string summary_;
  std::vector<Declared> declared_;
  std::vector<Passed> passed_;
  std::vector<CommandLine> commands_;
  std::vector<std::function<void(const CommandLineArguments&)>> rules_;
  std::vector<std::string> notes_;
};

// What a command line held, checked. Names are the declared ones ("--start",
// "<video>"); an argument given with a value its kind refuses never gets here.
class CommandLineArguments {
 public:
  // The command named first ("" for a program without commands).
  const std::string& command() const { return command_; }
  // The usage of the command read, for refusals made by the work.
  const std::string& usage() const { return usage_; }
  const std::string& program() const { return program_; }

  bool has(std::string_view name) const;
  bool flag(std::string_view name) const { return has(name); }
  std::optional<std::string> text(std::string_view name) const;
  std::vector<std::string> texts(std::string_view name) const;
  std::optional<double> number(std::string_view name) const;
  std::optional<std::int64_t> wholeNumber(std::string_view name) const;
  std::optional<std::filesystem::path> path(std::string_view name) const;
  std::vector<std::filesystem::path> paths(std::string_view name) const;
  // The arguments handed on as they were given (launch settings).
  const std::vector<std::string>& passed() const { return passed_; }
  // What the argument takes, as declared.
  std::string takes(std::string_view name) const;

  // A refusal of the value given for `name` that only the work can tell
  // ("lies past the end of the recording"): "<name> <value> <problem>".
  [[noreturn]] void refuse(const std::string& line) const;

 private:
  friend class CommandLine;
  std::string command_;
  std::string program_;
  std::string usage_;
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
  std::map<std::string, std::string, std::less<>> takes_;
  std::vector<std::string> passed_;
};

// Reads the command line (argv without the program's path) and runs the work
// on it, as the top of this header says; returns the exit status.
int runCommandLineProgram(const CommandLine& line, int argc, char** argv,
                          const std::function<int(const CommandLineArguments&)>& work) noexcept;

// The whole of the input named `name` (a file, or what a FIFO or a device
// gives until it ends), when it holds at most `limit` bytes; more is refused
// after reading at most one byte past the limit, with the argument, the
// file and what it holds named ("<reference.rttm> /dev/zero holds more than
// 64 MiB, more than a reference diarization can").
std::string readWholeInput(const CommandLineArguments& arguments, std::string_view name, std::size_t limit);

}  // namespace dedava
