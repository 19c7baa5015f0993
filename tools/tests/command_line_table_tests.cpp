// Every program the build makes under tools/, the program itself and
// zareve-desktop-files, read from the build's own list of them
// (tool-programs.txt), each tried with one table made from the arguments
// it declares (--command-line-json): --help, no arguments, an unknown option,
// each option with an empty value, nan, -1, 1e308 and with its value missing
// at the end, each path with what its kind must refuse (a missing file, a
// folder, /dev/zero, a link to nothing, and for what is written a FIFO and a
// device made in the test's folder). No run dies of a signal; only --help
// exits 0; a refusal exits 2 with the argument named in its first line,
// before any work: nothing is left on disk and the device, the FIFO and the
// link stay as they were. A program added later is tried without a new row.
// A small table of each program's good neighbours must still work.
#include "foundation/json_codec.h"
#include "foundation/process.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/special_files.h"
#include "testsupport/test_cores.h"
#include "good_neighbours.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace dedava {
namespace {

namespace fs = std::filesystem;

struct Program {
  std::string name;
  fs::path path;
};

std::vector<Program> programs() {
  std::ifstream list(ZAREVE_TOOL_PROGRAMS);
  EXPECT_TRUE(list) << "no list of the build's programs at " << ZAREVE_TOOL_PROGRAMS;
  std::vector<Program> found;
  for (std::string name, path; list >> name >> path;) found.push_back({name, path});
  return found;
}

struct Argument {
  std::string name;
  std::string kind;
  bool positional = false;
  bool takesValue = false;
  bool required = false;
  Json declared;
};

// One command line of a program: its own, or one of its commands'.
struct Line {
  std::string shown;                // "zareve-veduri detect-speech"
  std::vector<std::string> prefix;  // the command word, if any
  std::vector<Argument> arguments;
  bool commandsOnly = false;
};

std::vector<Argument> argumentsOf(const Json& line) {
  std::vector<Argument> arguments;
  for (const auto& entry : line.at("arguments")) {
    Argument argument;
    argument.name = entry.at("name").get<std::string>();
    argument.kind = entry.at("kind").get<std::string>();
    argument.positional = entry.at("positional").get<bool>();
    argument.takesValue = entry.at("takesValue").get<bool>();
    const std::string presence = entry.at("presence").get<std::string>();
    argument.required = presence == "required" || (argument.positional && presence == "repeated");
    argument.declared = entry;
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::vector<Line> linesOf(const Json& declaration) {
  std::vector<Line> lines;
  const bool own = declaration.at("ownArguments").get<bool>();
  lines.push_back({declaration.at("program").get<std::string>(), {}, argumentsOf(declaration), !own});
  for (const auto& command : declaration.at("commands")) {
    lines.push_back({command.at("program").get<std::string>(),
                     {command.at("command").get<std::string>()},
                     argumentsOf(command),
                     false});
  }
  return lines;
}

bool isOutput(const std::string& kind) { return kind == "outputFile" || kind == "outputFolder"; }
bool isPath(const std::string& kind) {
  return kind == "input" || kind == "inputFile" || kind == "inputPath" || kind == "folder" || isOutput(kind);
}

// Whether the declaration itself refuses the value; none when only the
// program's own test of a text can tell.
std::optional<bool> refusedByDeclaration(const Argument& argument, const std::string& value) {
  const Json& declared = argument.declared;
  if (value.empty()) return true;
  if (argument.kind == "number") {
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    if (*end != '\0' || !std::isfinite(number)) return true;
    const double lowest = declared.at("lowest").get<double>(), highest = declared.at("highest").get<double>();
    return number < lowest || number > highest || (number == lowest && declared.at("lowestExcluded").get<bool>());
  }
  if (argument.kind == "wholeNumber") {
    char* end = nullptr;
    const long long number = std::strtoll(value.c_str(), &end, 10);
    if (*end != '\0') return true;
    return number < declared.at("lowest").get<long long>() || number > declared.at("highest").get<long long>();
  }
  if (argument.kind == "choice") {
    const auto words = declared.at("words").get<std::vector<std::string>>();
    return std::find(words.begin(), words.end(), value) == words.end();
  }
  if (argument.kind == "text") {
    if (declared.at("checked").get<bool>()) return std::nullopt;
    return false;
  }
  // Paths, as the fixture folder holds them.
  const bool folderKind = argument.kind == "folder" || argument.kind == "outputFolder";
  if (value == "a-folder") return !folderKind && argument.kind != "inputPath";
  if (value == "/dev/zero") return argument.kind != "input";
  if (value == "empty-file") return folderKind;
  if (isOutput(argument.kind)) return value != "new-output";
  return true;  // missing files, links to nothing and the rest
}

// A value each kind takes, for the arguments before the one tried.
std::optional<std::string> goodValue(const Argument& argument) {
  const Json& declared = argument.declared;
  if (declared.contains("example")) return declared.at("example").get<std::string>();
  if (argument.kind == "input" || argument.kind == "inputFile" || argument.kind == "inputPath") return "empty-file";
  if (argument.kind == "folder") return "a-folder";
  if (isOutput(argument.kind)) return "new-output";
  if (argument.kind == "choice") return declared.at("words").at(0).get<std::string>();
  if (argument.kind == "number") return declared.at("highest").dump();
  if (argument.kind == "wholeNumber") return declared.at("lowest").dump();
  return std::nullopt;
}

enum class Expect {
  help,          // exit 0 and the usage on standard output
  namedRefusal,  // exit 2, `names` in the first line
  refusal,       // exit 2, some declared argument in the first line
  mayFail,       // exit 1 or 2: an input read that is not what it should be
};

struct Case {
  std::vector<std::string> arguments;
  Expect expect = Expect::namedRefusal;
  std::string names;
};

// Every case of one command line.
std::vector<Case> casesOf(const Line& line) {
  std::vector<Case> cases;
  auto add = [&](std::vector<std::string> arguments, Expect expect, std::string names = {}) {
    arguments.insert(arguments.begin(), line.prefix.begin(), line.prefix.end());
    cases.push_back({std::move(arguments), expect, std::move(names)});
  };
  add({"--help"}, Expect::help);
  add({"-h"}, Expect::help);
  add({"--no-such-option"}, Expect::namedRefusal, "--no-such-option");
  const auto firstRequired =
      std::find_if(line.arguments.begin(), line.arguments.end(), [](const Argument& a) { return a.required; });
  if (line.commandsOnly) {
    add({}, Expect::namedRefusal, "command");
  } else if (firstRequired != line.arguments.end()) {
    add({}, Expect::namedRefusal, firstRequired->name);
  }
  // A value the declaration does not refuse reaches the work only when no
  // other argument is still needed; such a run is not a refusal to try.
  auto otherNeeded = [&](const Argument& tried) {
    return std::any_of(line.arguments.begin(), line.arguments.end(),
                       [&](const Argument& a) { return a.required && a.name != tried.name; });
  };
  std::vector<std::string> before;  // good values of the positionals before
  bool reachable = true;
  for (const auto& argument : line.arguments) {
    if (argument.kind == "flag") {
      add({argument.name + "=x"}, Expect::namedRefusal, argument.name);
      continue;
    }
    std::vector<std::string> values = {"", "nan", "-1", "1e308"};
    if (isPath(argument.kind)) {
      if (isOutput(argument.kind)) {
        values = {"", "a-folder", "/dev/zero", "fifo", "device", "dangling", "no-such-folder/out"};
      } else {
        values = {"", "nan", "-1", "1e308", "missing-file", "a-folder", "/dev/zero", "dangling", "in-a-file/x"};
      }
    }
    if (!argument.positional) add({argument.name}, Expect::namedRefusal, argument.name);
    for (const auto& value : values) {
      const auto refused = refusedByDeclaration(argument, value);
      std::vector<std::string> arguments = argument.positional ? before : std::vector<std::string>{};
      if (argument.positional && !reachable) break;
      if (!argument.positional) arguments.push_back(argument.name);
      arguments.push_back(value);
      if (refused == true) {
        add(arguments, Expect::namedRefusal, argument.name);
      } else if (!argument.positional || before.empty()) {
        if (!otherNeeded(argument)) continue;
        add(arguments, value == "/dev/zero" ? Expect::mayFail : Expect::refusal);
      }
    }
    if (argument.positional) {
      const auto good = goodValue(argument);
      if (good) {
        before.push_back(*good);
      } else {
        reachable = false;
      }
    }
  }
  return cases;
}

// A folder of the things the table names, one per worker; its state is
// compared before and after every run.
struct Fixture {
  testing::ScratchFolder folder{"command-line-table"};
  Fixture() {
    fs::create_directories(folder.path() / "home");
    fs::create_directories(folder.path() / "tmp");
    fs::create_directories(folder.path() / "a-folder");
    folder.write("empty-file", "");
    folder.write("in-a-file", "a file, so nothing lies below it");
    testing::makeFifoAt(folder.path() / "fifo");
    testing::makeCharacterDevice(folder.path() / "device");
    testing::makeDanglingLink(folder.path() / "dangling");
    fs::create_symlink("empty-file", folder.path() / "link-to-empty-file");
  }
};

struct Outcome {
  bool signaled = false;
  int status = -1;
  std::string output, error;
};

// Where a run's standard output goes: captured, into /dev/full, or closed
// (`program >&-`, through bash, which closes it and runs the program).
enum class PrintsInto { capture, fullDevice, closed };

// The spec of a run of the program, its standard output as asked.
ProcessSpec runSpec(const fs::path& program, const std::vector<std::string>& arguments, PrintsInto into) {
  ProcessSpec spec;
  spec.executable = program.string();
  spec.arguments = arguments;
  spec.standardOutput.mode = OutputMode::capture;
  if (into == PrintsInto::fullDevice) spec.standardOutput = {OutputMode::file, "/dev/full"};
  if (into == PrintsInto::closed) {
    spec.executable = "bash";
    spec.arguments = {"-c", "exec \"$0\" \"$@\" >&-", program.string()};
    spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
  }
  spec.standardError.mode = OutputMode::capture;
  return spec;
}

Outcome runIn(const Fixture& fixture, const fs::path& program, const std::vector<std::string>& arguments,
              PrintsInto into = PrintsInto::capture) {
  ProcessSpec spec = runSpec(program, arguments, into);
  spec.workingDirectory = fixture.folder.path();
  spec.environment = {{"HOME", (fixture.folder.path() / "home").string()},
                      {"TMPDIR", (fixture.folder.path() / "tmp").string()},
                      {"OMP_THREAD_LIMIT", "1"}};
  spec.removedEnvironment = {"XDG_CACHE_HOME", "XDG_DATA_HOME",   "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR",
                             "DISPLAY",        "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  // A run that waits is a fault of its own: it is stopped and reported.
  std::stop_source stop;
  std::jthread watchdog([&stop](std::stop_token done) {
    for (int tick = 0; tick < 300 && !done.stop_requested(); ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!done.stop_requested()) stop.request_stop();
  });
  const ProcessResult result = runProcess(spec, stop.get_token());
  watchdog.request_stop();
  Outcome outcome;
  outcome.signaled = result.exit.signaled || result.cancelled;
  outcome.status = result.exit.exitCode;
  outcome.output = result.standardOutput;
  outcome.error = result.standardErrorTail;
  if (result.cancelled) outcome.error = "(still running after 30 s; stopped) " + outcome.error;
  return outcome;
}

std::string shownCommand(const Program& program, const std::vector<std::string>& arguments) {
  std::string text = program.name;
  for (const auto& argument : arguments) text += " '" + argument + "'";
  return text;
}

struct DeclaredLine {
  Program program;
  Line line;
};

// Every command line of every program, as each declares them.
std::vector<DeclaredLine> declaredLines() {
  std::vector<DeclaredLine> lines;
  for (const auto& program : programs()) {
    Fixture probe;
    const Outcome declaration = runIn(probe, program.path, {"--command-line-json"});
    EXPECT_EQ(declaration.status, 0) << program.name << " does not declare its command line (--command-line-json): "
                                     << declaration.error;
    if (declaration.status != 0) continue;
    for (auto& line : linesOf(parseJson(declaration.output))) lines.push_back({program, std::move(line)});
  }
  return lines;
}

// A whole command line of the line: the arguments `given` names with those
// values, and every other required one with a value its kind takes; none
// when such a value cannot be made up.
std::optional<std::vector<std::string>> wholeLine(const Line& line, const std::map<std::string, std::string>& given) {
  std::vector<std::string> words = line.prefix, positionals;
  for (const auto& argument : line.arguments) {
    const auto found = given.find(argument.name);
    if (found == given.end() && !argument.required) continue;
    const auto value = found != given.end() ? std::optional(found->second) : goodValue(argument);
    if (!value) return std::nullopt;
    if (argument.positional) {
      positionals.push_back(*value);
    } else {
      words.push_back(argument.name);
      if (argument.kind != "flag") words.push_back(*value);
    }
  }
  words.insert(words.end(), positionals.begin(), positionals.end());
  return words;
}

// Runs `each` with every item on as many threads as the test has cores,
// each thread with a fixture of its own.
template <typename Item, typename Each>
void onTheTestsCores(const std::vector<Item>& items, const Each& each) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int worker = 0; worker < std::max(1, testing::testCores()); ++worker) {
    threads.emplace_back([&] {
      Fixture fixture;
      for (std::size_t at = next++; at < items.size(); at = next++) each(fixture, items[at]);
    });
  }
  for (auto& thread : threads) thread.join();
}

// What is wrong with a run of the case; empty when nothing is.
std::string faultOf(const Case& c, const Outcome& outcome, const std::string& prefix,
                    const std::vector<Argument>& declared) {
  if (outcome.signaled) return "it died of a signal or did not end: " + outcome.error;
  const std::string first = outcome.error.substr(0, outcome.error.find('\n'));
  switch (c.expect) {
    case Expect::help:
      if (outcome.status != 0 || !outcome.output.starts_with("usage: ")) {
        return "--help gave " + std::to_string(outcome.status) + " and \"" + outcome.output.substr(0, 80) + "\"";
      }
      return {};
    case Expect::mayFail:
      if (outcome.status != 1 && outcome.status != 2) return "exit " + std::to_string(outcome.status) + ": " + first;
      return {};
    case Expect::namedRefusal:
    case Expect::refusal: {
      if (outcome.status != 2) return "exit " + std::to_string(outcome.status) + ", not 2: " + first;
      if (!outcome.output.empty()) return "printed on standard output: " + outcome.output.substr(0, 80);
      if (!first.starts_with(prefix)) return "the first line does not start with \"" + prefix + "\": " + first;
      if (c.expect == Expect::namedRefusal) {
        if (first.find(c.names) == std::string::npos) return "the first line does not name " + c.names + ": " + first;
        return {};
      }
      for (const auto& argument : declared) {
        if (first.find(argument.name) != std::string::npos) return {};
      }
      return "the first line names no declared argument: " + first;
    }
  }
  return {};
}

TEST(CommandLineTable, EveryProgramRefusesWhatItsArgumentsDoNotTakeBeforeAnyWork) {
  const auto started = std::chrono::steady_clock::now();
  struct Planned {
    Program program;
    Line line;
    Case c;
  };
  std::vector<Planned> planned;
  std::map<std::string, int> linesPerProgram;
  for (const auto& program : programs()) {
    Fixture probe;
    const Outcome declaration = runIn(probe, program.path, {"--command-line-json"});
    ASSERT_EQ(declaration.status, 0) << program.name << " does not declare its command line (--command-line-json): "
                                     << declaration.error;
    for (const auto& line : linesOf(parseJson(declaration.output))) {
      ++linesPerProgram[program.name];
      for (auto& c : casesOf(line)) planned.push_back({program, line, std::move(c)});
    }
  }
  ASSERT_GE(linesPerProgram.size(), 20u) << "the build's list of programs is short";

  std::mutex lock;
  std::vector<std::string> faults;
  std::atomic<std::size_t> next{0};
  const int workers = std::max(1, testing::testCores());
  std::vector<std::thread> threads;
  for (int worker = 0; worker < workers; ++worker) {
    threads.emplace_back([&] {
      Fixture fixture;
      const std::string before = testing::folderState(fixture.folder.path());
      for (std::size_t at = next++; at < planned.size(); at = next++) {
        const auto& [program, line, c] = planned[at];
        const Outcome outcome = runIn(fixture, program.path, c.arguments);
        std::string fault = faultOf(c, outcome, program.name + ": ", line.arguments);
        const std::string after = testing::folderState(fixture.folder.path());
        if (fault.empty() && after != before) fault = "it left the folder changed:\n" + after;
        if (fault.empty()) continue;
        std::lock_guard guard(lock);
        faults.push_back(shownCommand(program, c.arguments) + ": " + fault);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& fault : faults) ADD_FAILURE() << fault;

  std::size_t lines = 0;
  for (const auto& [name, count] : linesPerProgram) lines += static_cast<std::size_t>(count);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("The table tried %zu programs (%zu command lines) x their cases: %zu runs in %.1f s.\n",
              linesPerProgram.size(), lines, planned.size(), seconds);
}

// What a program prints that cannot be written is a failure, as the
// system's own tools end: into /dev/full or a closed standard output, the
// usage of every command line and every declaration end with exit status 1
// and "<program>: write error: <reason>" on standard error.
TEST(CommandLineTable, EveryProgramSaysWhatItPrintsCouldNotBeWritten) {
  struct Run {
    Program program;
    std::vector<std::string> arguments;
  };
  std::vector<Run> runs;
  std::map<std::string, bool> declared;
  for (const auto& [program, line] : declaredLines()) {
    std::vector<std::string> help = line.prefix;
    help.push_back("--help");
    runs.push_back({program, help});
    if (!declared[program.name]) runs.push_back({program, {"--command-line-json"}});
    declared[program.name] = true;
  }
  ASSERT_GE(declared.size(), 20u) << "the build's list of programs is short";
  onTheTestsCores(runs, [](const Fixture& fixture, const Run& run) {
    const std::string before = testing::folderState(fixture.folder.path());
    for (const auto& [into, reason] : {std::pair{PrintsInto::fullDevice, "No space left on device"},
                                       std::pair{PrintsInto::closed, "Bad file descriptor"}}) {
      SCOPED_TRACE(shownCommand(run.program, run.arguments) + (into == PrintsInto::closed ? " >&-" : " >/dev/full"));
      const Outcome outcome = runIn(fixture, run.program.path, run.arguments, into);
      EXPECT_FALSE(outcome.signaled) << outcome.error;
      EXPECT_EQ(outcome.status, 1) << outcome.error;
      EXPECT_EQ(outcome.error, run.program.name + ": write error: " + reason + "\n");
    }
    EXPECT_EQ(testing::folderState(fixture.folder.path()), before);
  });
}

// An output that is one of the inputs given is refused before any work, as
// writing it would destroy what is read: the same file by its name, by
// another spelling of it and through a link to it; the same folder.
TEST(CommandLineTable, EveryOutputThatIsOneOfTheInputsIsRefusedBeforeAnyWork) {
  Fixture fixture;
  const std::string before = testing::folderState(fixture.folder.path());
  std::size_t tried = 0;
  for (const auto& [program, line] : declaredLines()) {
    for (const auto& output : line.arguments) {
      if (!isOutput(output.kind)) continue;
      const bool folder = output.kind == "outputFolder";
      for (const auto& input : line.arguments) {
        if (!isPath(input.kind) || isOutput(input.kind)) continue;
        const bool takes = folder ? input.kind == "folder" || input.kind == "inputPath" : input.kind != "folder";
        if (!takes) continue;
        const std::string written = folder ? "a-folder" : "empty-file";
        const std::vector<std::string> spellings =
            folder ? std::vector<std::string>{"a-folder", "./a-folder/"}
                   : std::vector<std::string>{"empty-file", "./empty-file", "link-to-empty-file"};
        for (const auto& read : spellings) {
          const auto arguments = wholeLine(line, {{output.name, written}, {input.name, read}});
          if (!arguments) continue;
          SCOPED_TRACE(shownCommand(program, *arguments));
          const Outcome outcome = runIn(fixture, program.path, *arguments);
          const std::string first = outcome.error.substr(0, outcome.error.find('\n'));
          EXPECT_FALSE(outcome.signaled) << outcome.error;
          EXPECT_EQ(outcome.status, 2) << first;
          EXPECT_TRUE(first.starts_with(program.name + ": " + output.name)) << first;
          EXPECT_NE(first.find(input.name), std::string::npos) << first;
          EXPECT_EQ(testing::folderState(fixture.folder.path()), before) << "it wrote before it refused";
          ++tried;
        }
      }
    }
  }
  EXPECT_GE(tried, 8u) << "fewer programs than before take an output beside their inputs";
}

// A signal that ends a program while it runs (here while it waits on a FIFO
// given as its input, as a Unix tool waits on its input) ends it with exit
// status 128 + the signal's number, having removed what it had begun: the
// folder is as it was.
TEST(CommandLineTable, EveryProgramEndedByASignalWhileItRunsEndsWith128AndTheSignalAndLeavesNothing) {
  struct Run {
    Program program;
    std::string shown;
    std::vector<std::string> arguments;
  };
  std::vector<Run> runs;
  for (const auto& [program, line] : declaredLines()) {
    for (const auto& argument : line.arguments) {
      if (argument.kind != "input") continue;
      if (const auto arguments = wholeLine(line, {{argument.name, "fifo"}})) {
        runs.push_back({program, line.shown + " " + argument.name, *arguments});
      }
    }
  }
  std::mutex lock;
  std::set<std::string> reached;
  onTheTestsCores(runs, [&](const Fixture& fixture, const Run& run) {
    const fs::path fifo = fixture.folder.path() / "fifo";
    const std::string before = testing::folderState(fixture.folder.path());
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(shownCommand(run.program, run.arguments) + " ended by " + strsignal(signal));
      ProcessSpec spec = runSpec(run.program.path, run.arguments, PrintsInto::capture);
      spec.workingDirectory = fixture.folder.path();
      spec.environment = {{"HOME", (fixture.folder.path() / "home").string()},
                          {"TMPDIR", (fixture.folder.path() / "tmp").string()}};
      ChildProcess child(spec);
      // Reading the FIFO once its reader has it open: the program runs.
      int writer = -1;
      for (int tick = 0; tick < 4000 && writer < 0 && child.isRunning(); ++tick) {
        writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (writer < 0) {
        // It never read the input: another argument was refused first.
        child.terminate();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      child.sendSignal(signal);
      const auto ended = child.waitFor(std::chrono::seconds(20));
      ::close(writer);
      if (!ended) {
        ADD_FAILURE() << "still running 20 s after the signal";
        child.terminate();
        continue;
      }
      EXPECT_FALSE(ended->signaled) << "it died of signal " << ended->signal << " rather than ending";
      EXPECT_EQ(ended->exitCode, 128 + signal) << child.standardErrorTail();
      EXPECT_EQ(testing::folderState(fixture.folder.path()), before);
      std::lock_guard guard(lock);
      reached.insert(run.shown);
    }
  });
  EXPECT_GE(reached.size(), 5u) << "fewer programs than before were reached waiting on their input";
}

// What each program must still do with arguments it takes: a few cheap runs
// each (the programs' own tests hold the rest, media work among them). Each
// also ends as every program must: what it prints, into /dev/full or a
// closed standard output, is a write error and exit status 1; and one that
// writes files, ended by a signal as it begins them, leaves none of them.
TEST(CommandLineTable, GoodNeighboursStillWork) {
  testing::ScratchFolder folder("command-line-neighbours");
  const fs::path home = folder.path() / "home";
  fs::create_directories(home);
  const auto neighbours = testing::goodNeighbours(folder.path(), ZAREVE_LLAMA_VOCAB_DIR, ZAREVE_REFRAME_FIXTURES);
  std::map<std::string, fs::path> paths;
  for (const auto& program : programs()) paths[program.name] = program.path;
  auto run = [&](const testing::GoodNeighbour& neighbour, PrintsInto into, std::map<std::string, std::string> environment = {}) {
    ProcessSpec spec = runSpec(paths[neighbour.program], neighbour.arguments, into);
    environment["HOME"] = home.string();
    environment["OMP_THREAD_LIMIT"] = "1";
    spec.environment = environment;
    return runProcess(spec);
  };
  for (const auto& neighbour : neighbours) {
    SCOPED_TRACE(shownCommand({neighbour.program, {}}, neighbour.arguments));
    ASSERT_TRUE(paths.count(neighbour.program)) << neighbour.program << " is not in the build's list";
    if (!neighbour.outputs.empty()) {
      const std::string before = testing::folderState(folder.path());
      const ProcessResult ended =
          run(neighbour, PrintsInto::capture, {{"DEDAVA_TEST_SIGNAL_WHEN_OUTPUT_BEGINS", std::to_string(SIGTERM)}});
      EXPECT_FALSE(ended.exit.signaled) << "it died of signal " << ended.exit.signal;
      EXPECT_EQ(ended.exit.exitCode, 128 + SIGTERM) << ended.standardErrorTail;
      EXPECT_EQ(testing::folderState(folder.path()), before) << "ended by a signal, it left what it had begun";
    }
    const ProcessResult result = run(neighbour, PrintsInto::capture);
    EXPECT_EQ(result.exit.exitCode, 0) << result.standardErrorTail;
    EXPECT_NE(result.standardOutput.find(neighbour.printed), std::string::npos) << result.standardOutput;
    for (const auto& made : neighbour.outputs) EXPECT_TRUE(fs::exists(folder.path() / made)) << made;
    for (const auto& [into, reason] : {std::pair{PrintsInto::fullDevice, "No space left on device"},
                                       std::pair{PrintsInto::closed, "Bad file descriptor"}}) {
      SCOPED_TRACE(into == PrintsInto::closed ? ">&-" : ">/dev/full");
      const ProcessResult failed = run(neighbour, into);
      EXPECT_FALSE(failed.exit.signaled);
      if (result.standardOutput.empty()) {
        EXPECT_EQ(failed.exit.exitCode, 0) << failed.standardErrorTail;
      } else {
        EXPECT_EQ(failed.exit.exitCode, 1) << failed.standardErrorTail;
        EXPECT_NE(failed.standardErrorTail.find(neighbour.program + ": write error: " + reason + "\n"),
                  std::string::npos)
            << failed.standardErrorTail;
      }
    }
  }
  for (const char* made : {"desktop", "pack/tokenizer.json", "tiny.gguf"}) {
    EXPECT_TRUE(fs::exists(folder.path() / made)) << made;
  }
}

}  // namespace
}  // namespace dedava
