/*
 * Reads a program's arguments against a declaration built by chained calls, and runs the program's
 * work in a frame that turns refusals, errors and ending signals into messages and exit statuses.
 * The same declared entries drive the reading, the usage text and the JSON description. Reading
 * picks a command or the line itself, checks each value as it is stored, then looks for missing
 * arguments, outputs that are also inputs, and breaches of the program's own rules. A refusal
 * travels as an exception carrying its usage text up to runCommandLineProgram, which prints it and
 * returns 2.
 */
#include "foundation/command_line.h"

#include "foundation/core_log.h"
#include "foundation/durable_file.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <set>
#include <thread>

namespace dedava {

namespace fs = std::filesystem;

namespace {

// Recognised only as the very first argument, and not listed in the usage text.
constexpr std::string_view jsonFlag = "--command-line-json";

// What the command line gave, quoted, its control characters escaped.
std::string inQuotes(std::string_view text) { return "\"" + CoreLog::escaped(text) + "\""; }

// A lone "-" is not an option and can stand as a positional argument; "-5" counts as one, so as a
// positional it has to follow "--".
bool looksLikeOption(std::string_view argument) { return argument.size() > 1 && argument[0] == '-'; }

// What stands at a path, links followed (`followed`) or not.
struct NodeAt {
  bool exists = false;
  // The errno of the failed look, or 0 when something was found; status is filled only in that
  // second case.
  int error = 0;
  struct stat status {};
};

NodeAt nodeAt(const std::string& path, bool followed) {
  NodeAt found;
  const int result = followed ? ::stat(path.c_str(), &found.status) : ::lstat(path.c_str(), &found.status);
  found.exists = result == 0;
  found.error = result == 0 ? 0 : errno;
  return found;
}

// Why nothing can be read at the path: it is absent, or a link to nothing.
std::string absenceAt(const std::string& path, int error) {
  // Other errors, such as a folder that may not be searched, do not show that the path is absent,
  // so the system's own reason is given.
  if (error != ENOENT && error != ENOTDIR) return "cannot be looked at (" + std::string(std::strerror(error)) + ")";
  // Following a dangling link fails with ENOENT just as an absent path does; looking again without
  // following tells the two apart.
  const NodeAt link = nodeAt(path, false);
  if (link.exists && S_ISLNK(link.status.st_mode)) return "is a link to something that does not exist";
  return "does not exist";
}

std::optional<std::string> unreadableAt(const std::string& path) {
  if (::access(path.c_str(), R_OK) == 0) return std::nullopt;
  return "cannot be read (" + std::string(std::strerror(errno)) + ")";
}

// The folder a new file or folder goes into must be there.
std::optional<std::string> missingParentOf(const std::string& path) {
  // For "new/" the parent path would be "new" itself, and the message would name the wrong folder,
  // so this case is answered first.
  if (!path.empty() && path.back() == '/') return "ends in a slash, which names a folder that does not exist";
  const fs::path parent = fs::path(path).parent_path();
  // A bare name such as "out.json" has an empty parent, which means the current folder.
  const std::string folder = parent.empty() ? "." : parent.string();
  const NodeAt status = nodeAt(folder, true);
  if (!status.exists) return "lies in a folder that does not exist (" + folder + ")";
  if (!S_ISDIR(status.status.st_mode)) return "lies in " + folder + ", which is not a folder";
  return std::nullopt;
}

std::optional<std::string> neitherFileNorFolderWithMode(mode_t mode) {
  if (S_ISREG(mode) || S_ISDIR(mode)) return std::nullopt;
  return "is " + nodeKindText(mode) + ", neither a file nor a folder";
}

// "file" or "folder" when the two paths lead to the same one: the same
// device and inode, or the same path once resolved.
std::optional<std::string> samePlace(const std::string& written, const std::string& read) {
  // Links are followed on both sides, so an output reached through a link to the input counts as
  // the input.
  const NodeAt output = nodeAt(written, true), input = nodeAt(read, true);
  const std::string kind = input.exists && S_ISDIR(input.status.st_mode) ? "folder" : "file";
  if (output.exists && input.exists) {
    // Device and inode also match for hard links and for two spellings of one path, which
    // comparing names would miss.
    if (output.status.st_dev == input.status.st_dev && output.status.st_ino == input.status.st_ino) return kind;
    return std::nullopt;
  }
  // With one of the two absent there are no two inodes to compare, so the resolved names decide. A
  // path that cannot be resolved counts as a different place.
  std::error_code unresolved;
  const fs::path one = fs::weakly_canonical(written, unresolved);
  if (unresolved) return std::nullopt;
  const fs::path other = fs::weakly_canonical(read, unresolved);
  if (unresolved || one != other) return std::nullopt;
  return kind;
}

std::optional<std::string> argumentPathProblem(ArgumentValue::Kind kind, const std::string& path) {
  using Kind = ArgumentValue::Kind;
  if (path.empty()) return "is an empty path";
  if (kind == Kind::outputFile) {
    // The output is looked at without following links. A link is therefore refused as a link, even
    // when it leads to an ordinary file; only an ordinary file may be replaced.
    const NodeAt status = nodeAt(path, false);
    if (!status.exists) {
      return status.error == ENOENT || status.error == ENOTDIR ? missingParentOf(path) : absenceAt(path, status.error);
    }
    if (S_ISREG(status.status.st_mode)) return std::nullopt;
    return "is " + nodeKindText(status.status.st_mode) + ", which is never replaced";
  }
  const NodeAt status = nodeAt(path, true);
  if (!status.exists) {
    // An output folder may be absent as long as its parent is there. A dangling link of that name
    // does not pass as absent and is reported as such.
    if (kind == Kind::outputFolder && (status.error == ENOENT || status.error == ENOTDIR) &&
        !nodeAt(path, false).exists) {
      // Trailing slashes are cut first, "out//" becoming "out", because missingParentOf refuses a
      // path that ends in one.
      return missingParentOf(path.back() == '/' ? path.substr(0, path.find_last_not_of('/') + 1) : path);
    }
    return absenceAt(path, status.error);
  }
  const mode_t mode = status.status.st_mode;
  switch (kind) {
    case Kind::input:
      if (S_ISDIR(mode)) return "is a folder, not a file";
      // Pipes and character devices are let through here, so the output of another program can be
      // an input; inputFile below insists on an ordinary file.
      if (!S_ISREG(mode) && !S_ISFIFO(mode) && !S_ISCHR(mode)) return "is " + nodeKindText(mode) + ", not a file";
      return unreadableAt(path);
    case Kind::inputFile:
      if (!S_ISREG(mode)) return "is " + nodeKindText(mode) + ", not a file";
      return unreadableAt(path);
    case Kind::inputPath:
      if (auto neither = neitherFileNorFolderWithMode(mode)) return neither;
      return unreadableAt(path);
    case Kind::folder:
    case Kind::outputFolder:
      // A folder is checked for its kind only; whether it can be read or written shows when it is
      // used.
      if (!S_ISDIR(mode))
        return "is " + (S_ISREG(mode) ? std::string("a file") : nodeKindText(mode)) + ", not a folder";
      return std::nullopt;
    default: return std::nullopt;
  }
}

std::string presenceText(CommandLine::Presence presence) {
  switch (presence) {
    case CommandLine::Presence::optional: return "optional";
    case CommandLine::Presence::required: return "required";
    case CommandLine::Presence::repeated: return "repeated";
    case CommandLine::Presence::anyNumber: return "anyNumber";
  }
  return "";
}

// The first word of the program's name, before each message.
std::string messagePrefix(const std::string& program) { return program.substr(0, program.find(' ')); }

// The text in lines of at most about 100 columns, each after the first
// indented by `indent`; words are not split.
std::string wrappedUsageText(const std::string& text, std::size_t indent) {
  constexpr std::size_t columns = 100;
  std::string wrapped;
  // Counts the columns taken on the current line, indent included; the caller has already filled
  // the first line up to the indent. A value above the indent means that a word stands on the
  // line.
  std::size_t used = indent;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    // With 95 columns used, a word of 5 would need 95 + 1 + 5 = 101 and goes to the next line. A
    // word too long for any line still gets one, since a line without words is not broken again.
    if (used > indent && used + 1 + word.size() > columns) {
      wrapped += "\n" + std::string(indent, ' ');
      used = indent;
    } else if (used > indent) {
      wrapped += ' ';
      ++used;
    }
    wrapped += word;
    used += word.size();
    at = end + 1;
  }
  return wrapped;
}

void writeWhole(std::FILE* stream, const std::string& text) {
  // The result is not looked at here. For standard output a failure stays in the stream's error
  // flag, where endStandardOutput finds it.
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::optional<std::string> neitherFileNorFolder(const fs::path& path) {
  const NodeAt status = nodeAt(path.string(), true);
  // An absent path gives no problem here; the caller has to deal with that case itself.
  if (!status.exists) return std::nullopt;
  return neitherFileNorFolderWithMode(status.status.st_mode);
}

// ---- values ------------------------------------------------------------------

ArgumentValue ArgumentValue::text(std::string takes, std::function<bool(std::string_view)> accepts) {
  ArgumentValue value(Kind::text, std::move(takes));
  // This check can only say yes or no, so a refusal carries no reason; the parse function of
  // parsed() gives one by throwing.
  value.accepts_ = std::move(accepts);
  return value;
}

ArgumentValue ArgumentValue::parsed(std::string takes, std::function<void(std::string_view)> parse) {
  ArgumentValue value(Kind::text, std::move(takes));
  value.parse_ = std::move(parse);
  return value;
}

ArgumentValue ArgumentValue::number(std::string takes, double lowest, double highest) {
  ArgumentValue value(Kind::number, std::move(takes));
  value.lowest_ = lowest;
  value.highest_ = highest;
  return value;
}

ArgumentValue ArgumentValue::wholeNumber(std::string takes, std::int64_t lowest, std::int64_t highest) {
  ArgumentValue value(Kind::wholeNumber, std::move(takes));
  value.wholeLowest_ = lowest;
  value.wholeHighest_ = highest;
  return value;
}

ArgumentValue ArgumentValue::choice(std::string takes, std::vector<std::string> words) {
  // The words are joined into the description before the next line moves them away.
  ArgumentValue value(Kind::choice, std::move(takes) + " (one of " + joined(words, ", ") + ")");
  value.words_ = std::move(words);
  return value;
}

ArgumentValue ArgumentValue::input(std::string takes) { return ArgumentValue(Kind::input, std::move(takes)); }
ArgumentValue ArgumentValue::inputFile(std::string takes) { return ArgumentValue(Kind::inputFile, std::move(takes)); }
ArgumentValue ArgumentValue::inputPath(std::string takes) { return ArgumentValue(Kind::inputPath, std::move(takes)); }
ArgumentValue ArgumentValue::folder(std::string takes) { return ArgumentValue(Kind::folder, std::move(takes)); }
ArgumentValue ArgumentValue::outputFile(std::string takes) { return ArgumentValue(Kind::outputFile, std::move(takes)); }
ArgumentValue ArgumentValue::outputFolder(std::string takes) {
  return ArgumentValue(Kind::outputFolder, std::move(takes));
}

ArgumentValue& ArgumentValue::aboveLowest() {
  // Consulted for numbers only, not for whole numbers. With bounds 0 and 1 it refuses "0" and
  // still accepts "1".
  lowestExcluded_ = true;
  return *this;
}

ArgumentValue& ArgumentValue::example(std::string text) {
  example_ = std::move(text);
  return *this;
}

// No value means the text is accepted, an empty string means refused without a reason, and any
// other string is the reason. readOwn words its message by this difference, so an empty string
// must not be taken for success.
std::optional<std::string> ArgumentValue::problem(const std::string& text) const {
  switch (kind_) {
    case Kind::flag: return std::nullopt;
    case Kind::text:
      if (text.empty() || (accepts_ && !accepts_(text))) return "";
      if (parse_) {
        try {
          parse_(text);
        } catch (const std::exception& error) {
          return std::string(error.what());
        }
      }
      return std::nullopt;
    case Kind::number: {
      const auto value = parseDouble(text);
      // NaN must be turned away here, as each of the range comparisons below would be false for it
      // and let it through.
      if (!value || !std::isfinite(*value)) return "";
      if (*value < lowest_ || (lowestExcluded_ && *value == lowest_) || *value > highest_) return "";
      return std::nullopt;
    }
    case Kind::wholeNumber: {
      const auto value = parseInteger(text);
      if (!value || *value < wholeLowest_ || *value > wholeHighest_) return "";
      return std::nullopt;
    }
    case Kind::choice:
      if (std::find(words_.begin(), words_.end(), text) == words_.end()) return "";
      return std::nullopt;
    // The remaining kinds are the paths, which are checked against the file system as it stands
    // now.
    default: return argumentPathProblem(kind_, text);
  }
}

std::string_view ArgumentValue::kindName(Kind kind) {
  switch (kind) {
    case Kind::flag: return "flag";
    case Kind::text: return "text";
    case Kind::number: return "number";
    case Kind::wholeNumber: return "wholeNumber";
    case Kind::choice: return "choice";
    case Kind::input: return "input";
    case Kind::inputFile: return "inputFile";
    case Kind::inputPath: return "inputPath";
    case Kind::folder: return "folder";
    case Kind::outputFile: return "outputFile";
    case Kind::outputFolder: return "outputFolder";
  }
  return "";
}

Json ArgumentValue::toJson() const {
  Json json = Json::object();
  json["kind"] = std::string(kindName(kind_));
  json["takes"] = takes_;
  if (!example_.empty()) json["example"] = example_;
  if (kind_ == Kind::number) {
    json["lowest"] = lowest_;
    json["highest"] = highest_;
    json["lowestExcluded"] = lowestExcluded_;
  } else if (kind_ == Kind::wholeNumber) {
    json["lowest"] = wholeLowest_;
    json["highest"] = wholeHighest_;
  } else if (kind_ == Kind::choice) {
    json["words"] = words_;
  } else if (kind_ == Kind::text) {
    // Tells a reader of the JSON that the text must meet a condition which the JSON itself does
    // not spell out.
    json["checked"] = static_cast<bool>(accepts_) || static_cast<bool>(parse_);
  }
  return json;
}

// ---- the declaration -------------------------------------------------------------

CommandLine::CommandLine(std::string program, std::string summary)
    : program_(std::move(program)), summary_(std::move(summary)) {}

CommandLine& CommandLine::flag(std::string name, std::string description) {
  // The absent ArgumentValue is what makes this a flag: reading, usage and JSON all test for it. A
  // flag therefore carries its own description, while options and positionals are described by
  // what their value takes.
  declared_.push_back({std::move(name), "", std::move(description), std::nullopt, Presence::optional, false});
  return *this;
}

CommandLine& CommandLine::option(std::string name, std::string valueName, ArgumentValue value, Presence presence) {
  declared_.push_back({std::move(name), std::move(valueName), "", std::move(value), presence, false});
  return *this;
}

CommandLine& CommandLine::positional(std::string name, ArgumentValue value, Presence presence) {
  declared_.push_back({std::move(name), "", "", std::move(value), presence, true});
  return *this;
}

CommandLine& CommandLine::passing(std::string prefix, std::string description,
                                  std::function<bool(std::string_view)> takesNext) {
  // Arguments that begin with the prefix are collected as written, without a check. The function
  // says whether such an argument also claims the one after it.
  passed_.push_back({std::move(prefix), std::move(description), std::move(takesNext)});
  return *this;
}

CommandLine& CommandLine::command(CommandLine line) {
  // The command's program name must be this program's name, a space and one word, as in "tool
  // cut". Usage cuts off the first part by its length, and reading compares what follows the last
  // space.
  commands_.push_back(std::move(line));
  return *this;
}

CommandLine& CommandLine::check(std::function<void(const CommandLineArguments&)> rule) {
  rules_.push_back(std::move(rule));
  return *this;
}

CommandLine& CommandLine::note(std::string text) {
  notes_.push_back(std::move(text));
  return *this;
}

const CommandLine::Declared* CommandLine::findOption(std::string_view name) const {
  for (const auto& declared : declared_) {
    // Positionals are skipped, so an argument cannot reach one by spelling its declared name.
    if (!declared.positional && declared.name == name) return &declared;
  }
  return nullptr;
}

std::string CommandLine::synopsis() const {
  std::string text = program_;
  for (const auto& passed : passed_) text += " [" + passed.prefix + "<setting>[=<value>]]...";
  for (const auto& declared : declared_) {
    std::string word = declared.name;
    if (!declared.positional && declared.value) word += " " + declared.valueName;
    // Brackets mark what may be left out: an optional option shows as "[--limit N]" and a repeated
    // positional as "FILE...". A repeated option is bracketed too, since readOwn does not insist
    // on it.
    switch (declared.presence) {
      case Presence::optional: word = "[" + word + "]"; break;
      case Presence::required: break;
      case Presence::repeated: word = declared.positional ? word + "..." : "[" + word + "]..."; break;
      case Presence::anyNumber: word = "[" + word + "...]"; break;
    }
    text += " " + word;
  }
  return text;
}

std::string CommandLine::usage() const {
  // A line that has nothing but commands is shown through them alone; a line with nothing declared
  // at all still shows its own name.
  const bool ownArguments = !declared_.empty() || !passed_.empty() || commands_.empty();
  std::string text = "usage: ";
  bool first = true;
  // Long lines go on under the first argument.
  auto synopsisLines = [](const CommandLine& line) {
    // For a program called "tool" the indent is 7 + 4 + 1 = 12 columns.
    return wrappedUsageText(line.synopsis(), std::string("usage: ").size() + line.program_.size() + 1);
  };
  if (ownArguments) {
    text += synopsisLines(*this) + "\n";
    first = false;
  }
  for (const auto& command : commands_) {
    // The seven blanks are as wide as "usage: ", so the program names stand under each other.
    text += (first ? "" : "       ") + synopsisLines(command) + "\n";
    first = false;
  }
  text += "\n" + wrappedUsageText(summary_, 0) + "\n\n";
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& passed : passed_) rows.emplace_back(passed.prefix + "<setting>[=<value>]", passed.description);
  for (const auto& declared : declared_) {
    std::string left = declared.name;
    if (!declared.positional && declared.value) left += " " + declared.valueName;
    rows.emplace_back(left, declared.value ? declared.value->takes() : declared.description);
  }
  for (const auto& command : commands_)
    rows.emplace_back(command.program_.substr(program_.size() + 1), command.summary_);
  rows.emplace_back("--help, -h", "show this text and exit");
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  // One long name must not push all the descriptions to the right. A name wider than 24 columns
  // gets a line of its own, with its description starting on the next.
  width = std::min<std::size_t>(width, 24);
  for (const auto& [left, right] : rows) {
    text += "  " + left;
    if (left.size() > width) {
      text += "\n  " + std::string(width, ' ');
    } else {
      text += std::string(width - left.size(), ' ');
    }
    // Two blanks before the name and two after its column make the 4, so with a width of 24 the
    // wrapped lines begin after 28 columns.
    text += "  " + wrappedUsageText(right, width + 4) + "\n";
  }
  for (const auto& paragraph : notes_) text += "\n" + wrappedUsageText(paragraph, 0) + "\n";
  return text;
}

Json CommandLine::toJson() const {
  Json arguments = Json::array();
  for (const auto& declared : declared_) {
    Json entry = declared.value ? declared.value->toJson() : Json::object({{"kind", "flag"}});
    entry["name"] = declared.name;
    entry["positional"] = declared.positional;
    entry["presence"] = presenceText(declared.presence);
    entry["takesValue"] = !declared.positional && declared.value.has_value();
    arguments.push_back(std::move(entry));
  }
  Json passing = Json::array();
  for (const auto& passed : passed_) passing.push_back(passed.prefix);
  Json commands = Json::array();
  for (const auto& command : commands_) {
    // Commands are described by the same function, so nested ones come out as nested entries.
    Json entry = command.toJson();
    // The word that names the command: its name after the program's.
    entry["command"] = command.program_.substr(command.program_.rfind(' ') + 1);
    commands.push_back(std::move(entry));
  }
  Json json = Json::object();
  json["program"] = program_;
  json["arguments"] = std::move(arguments);
  json["passing"] = std::move(passing);
  json["commands"] = std::move(commands);
  json["ownArguments"] = !declared_.empty() || !passed_.empty() || commands_.empty();
  return json;
}

// Does not return. Callers rely on this, for instance by using a pointer right after refusing the
// null case.
void CommandLine::refuse(const std::string& line) const { throw CommandLineRefusal(line, usage()); }

CommandLineArguments CommandLine::read(const std::vector<std::string>& arguments) const {
  // Thrown like a request for help, so the caller prints it to standard output and does no work.
  if (!arguments.empty() && arguments.front() == jsonFlag) throw HelpAsked{dumpJsonPretty(toJson()) + "\n"};
  if (!arguments.empty()) {
    for (const auto& command : commands_) {
      // A command is recognised only as the first argument. Its own arguments start at index 1,
      // after the word that chose it.
      if (command.program_.substr(command.program_.rfind(' ') + 1) != arguments.front()) continue;
      CommandLineArguments read = command.readOwn(arguments, 1);
      read.command_ = arguments.front();
      // The result names the main program, while its usage text remains the command's, so a later
      // refusal shows the usage that applies.
      read.program_ = program_;
      return read;
    }
  }
  // For a program made only of commands, an unknown word or no word at all ends here. "--help" and
  // "-h" pass on to readOwn, which answers them.
  if (!commands_.empty() && declared_.empty() && passed_.empty()) {
    if (!arguments.empty() && arguments.front() != "--help" && arguments.front() != "-h") {
      refuse(inQuotes(arguments.front()) + " is not a command of " + program_ + ".");
    }
    if (arguments.empty()) refuse("A command is needed: one of the commands below.");
  }
  return readOwn(arguments, 0);
}

CommandLineArguments CommandLine::readOwn(const std::vector<std::string>& arguments, std::size_t from) const {
  CommandLineArguments read;
  read.program_ = program_;
  // Kept with the result so that rules and the work itself can refuse later with the same usage
  // text.
  read.usage_ = usage();
  auto store = [&](const Declared& declared, const std::string& text) {
    if (declared.value) {
      if (auto problem = declared.value->problem(text)) {
        // A path's problem is worded to follow the path, as in "does not exist"; other problems go
        // in brackets after what the argument takes.
        if (declared.value->isPath()) {
          refuse(declared.name + " " + inQuotes(text) + " " + *problem + "; give " + declared.value->takes() + ".");
        }
        refuse(declared.name + " takes " + declared.value->takes() + ", not " + inQuotes(text) +
               (problem->empty() ? "." : " (" + *problem + ")."));
      }
    }
    // An option given again takes the later value.
    auto& values = read.values_[declared.name];
    const bool single = declared.presence == Presence::optional || declared.presence == Presence::required;
    if (single) values.clear();
    values.push_back(text);
    read.takes_[declared.name] = declared.value ? declared.value->takes() : declared.description;
  };

  std::size_t positional = 0;
  // Finds the positional due next. With IN and then FILE... declared, the first argument goes to
  // IN and each later one to FILE, whose index 1 is not above the count. A repeated positional
  // takes all that remain, so one declared after it gets nothing.
  auto nextPositional = [&]() -> const Declared* {
    std::size_t seen = 0;
    for (const auto& declared : declared_) {
      if (!declared.positional) continue;
      const bool many = declared.presence == Presence::repeated || declared.presence == Presence::anyNumber;
      if (seen == positional || (many && seen <= positional)) return &declared;
      ++seen;
    }
    return nullptr;
  };

  bool optionsEnded = false;
  for (std::size_t at = from; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    if (!optionsEnded && (argument == "--help" || argument == "-h")) throw HelpAsked{usage()};
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && looksLikeOption(argument)) {
      // Passed prefixes are tried before the declared options, so an option that begins with such
      // a prefix would be collected here instead.
      const auto passed = std::find_if(passed_.begin(), passed_.end(),
                                       [&](const Passed& p) { return argument.rfind(p.prefix, 0) == 0; });
      if (passed != passed_.end()) {
        read.passed_.push_back(argument);
        // The next argument is taken along only if it exists and does not begin with "--".
        if (passed->takesNext && passed->takesNext(argument) && at + 1 < arguments.size() &&
            arguments[at + 1].rfind("--", 0) != 0) {
          read.passed_.push_back(arguments[++at]);
        }
        continue;
      }
      // "--limit=5" splits into "--limit" and "5". Without an equals sign the position is npos,
      // and the name is the whole argument.
      const auto equals = argument.find('=');
      const std::string name = argument.substr(0, equals);
      const Declared* declared = findOption(name);
      if (declared == nullptr) {
        // It may be meant as the next argument, a name that begins with a dash.
        if (const Declared* next = nextPositional()) {
          refuse(name + " is not an option of " + program_ + "; a " + next->name +
                 " that begins with \"-\" goes after \"--\".");
        }
        refuse(name + " is not an option of " + program_ + ".");
      }
      if (!declared->value) {
        if (equals != std::string::npos) refuse(name + " takes no value.");
        // The empty text gives the flag one stored entry, which is what has() looks for.
        store(*declared, "");
        continue;
      }
      if (equals != std::string::npos) {
        store(*declared, argument.substr(equals + 1));
        continue;
      }
      // A following "--other" is taken for the next option and means the value was forgotten,
      // while "-5", "-" and "--" are accepted as values. A value that does begin with two dashes
      // can be given as "--name=--other".
      const bool hasValue =
          at + 1 < arguments.size() && !(arguments[at + 1].size() > 2 && arguments[at + 1].rfind("--", 0) == 0);
      if (!hasValue) refuse(name + " needs a value: " + declared->value->takes() + ".");
      store(*declared, arguments[++at]);
      continue;
    }
    const Declared* declared = nextPositional();
    if (declared == nullptr) refuse(inQuotes(argument) + " is one argument too many for " + program_ + ".");
    store(*declared, argument);
    ++positional;
  }
  for (const auto& declared : declared_) {
    // Of the repeated arguments only positionals must appear at least once.
    const bool needed =
        declared.presence == Presence::required || (declared.positional && declared.presence == Presence::repeated);
    if (needed && !read.has(declared.name)) {
      refuse(declared.name + " is needed: " + (declared.value ? declared.value->takes() : declared.description) + ".");
    }
  }
  // This comes after the check for missing arguments and before the program's rules, so a rule
  // sees a complete set of arguments whose outputs clash with none of its inputs.
  refuseOutputsThatAreInputs(read);
  for (const auto& rule : rules_) rule(read);
  return read;
}

void CommandLine::refuseOutputsThatAreInputs(const CommandLineArguments& read) const {
  auto isOutput = [](const Declared& declared) {
    return declared.value && (declared.value->kind() == ArgumentValue::Kind::outputFile ||
                              declared.value->kind() == ArgumentValue::Kind::outputFolder);
  };
  for (const auto& output : declared_) {
    if (!isOutput(output)) continue;
    for (const auto& written : read.texts(output.name)) {
      for (const auto& input : declared_) {
        // Outputs are not compared with each other, only with the path arguments that are read.
        if (!input.value || !input.value->isPath() || isOutput(input)) continue;
        for (const auto& given : read.texts(input.name)) {
          const auto identity = samePlace(written, given);
          if (!identity) continue;
          refuse(output.name + " " + inQuotes(written) + " is the " + *identity + " " + input.name + " " +
                 inQuotes(given) + " reads, which writing it would destroy; give another path for " + output.name +
                 ".");
        }
      }
    }
  }
}

// ---- what was read ---------------------------------------------------------------

bool CommandLineArguments::has(std::string_view name) const {
  auto found = values_.find(name);
  return found != values_.end() && !found->second.empty();
}

std::optional<std::string> CommandLineArguments::text(std::string_view name) const {
  auto found = values_.find(name);
  if (found == values_.end() || found->second.empty()) return std::nullopt;
  // The latest value counts when an argument was given several times; texts() returns them all in
  // order.
  return found->second.back();
}

std::vector<std::string> CommandLineArguments::texts(std::string_view name) const {
  auto found = values_.find(name);
  return found == values_.end() ? std::vector<std::string>{} : found->second;
}

std::optional<double> CommandLineArguments::number(std::string_view name) const {
  auto value = text(name);
  // The text is parsed again on each call. An argument declared as a number was checked when
  // stored; one of another kind gives nothing if it does not parse.
  return value ? parseDouble(*value) : std::nullopt;
}

std::optional<std::int64_t> CommandLineArguments::wholeNumber(std::string_view name) const {
  auto value = text(name);
  return value ? parseInteger(*value) : std::nullopt;
}

std::optional<fs::path> CommandLineArguments::path(std::string_view name) const {
  auto value = text(name);
  if (!value) return std::nullopt;
  return fs::path(*value);
}

std::vector<fs::path> CommandLineArguments::paths(std::string_view name) const {
  std::vector<fs::path> result;
  for (const auto& value : texts(name)) result.emplace_back(value);
  return result;
}

std::string CommandLineArguments::takes(std::string_view name) const {
  // Filled while values are stored, so an argument that was not given has an empty description.
  auto found = takes_.find(name);
  return found == takes_.end() ? std::string() : found->second;
}

void CommandLineArguments::refuse(const std::string& line) const { throw CommandLineRefusal(line, usage_); }

// ---- the end of a program ---------------------------------------------------------

namespace {

// A descriptor that takes neither reads nor writes (EBADF), for a standard
// one that was closed.
int inertDescriptor() { return ::open("/", O_PATH | O_CLOEXEC); }

void holdClosedStandardDescriptors() {
  for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
    // A standard descriptor left closed would be handed out to the next file opened, and messages
    // would then be written into that file.
    if (::fcntl(standard, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = inertDescriptor();
    // open gives the lowest free number, so the inert descriptor may already sit at the right
    // place; it is then neither moved nor closed.
    if (held >= 0 && held != standard) {
      ::dup3(held, standard, O_CLOEXEC);
      ::close(held);
    }
  }
}

// Escapes the control characters of a line, as the log does; the line feed
// that ends it is the caller's.
std::string oneLine(std::string_view text) {
  std::string line;
  for (char c : text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, fall
    // below 0x20 and be escaped, breaking UTF-8 text.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      line += CoreLog::escaped(std::string_view(&c, 1));
    } else {
      line += c;
    }
  }
  return line;
}

// Why standard output failed at a flush before the last one, whose error
// number is gone: told by what it is.
int earlierStandardOutputError() {
  const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  // Covers the inert descriptor put in place of a closed standard output, which is opened with
  // O_PATH.
  if (flags < 0 || (flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_RDONLY) return EBADF;
  struct stat status {};
  if (::fstat(STDOUT_FILENO, &status) != 0) return EBADF;
  if (S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 7)) return ENOSPC;  // /dev/full
  struct statvfs room {};
  // A file system without free blocks explains a failed write to a file; a pipe or socket most
  // likely lost its reader, and anything else is reported as a general input/output error.
  if ((S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) && ::fstatvfs(STDOUT_FILENO, &room) == 0 &&
      room.f_bavail == 0) {
    return ENOSPC;
  }
  if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) return EPIPE;
  return EIO;
}

// Flushes and closes standard output; 0, or the errno of what could not be
// written there. The descriptor is held by an inert one afterwards, so a
// late print fails rather than going into a file opened meanwhile.
int endStandardOutput() {
  // std::cout first (through stdout's stream, or a buffer of its own): the
  // error number of a write that fails now is taken at once.
  errno = 0;
  std::cout.flush();
  int error = std::cout.bad() ? errno : 0;
  errno = 0;
  if (std::fflush(stdout) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  // The error flags stay set after an earlier failed write even if these last flushes succeed, so
  // that loss is still reported.
  if (error == 0 && (std::ferror(stdout) || std::cout.bad())) error = earlierStandardOutputError();
  // Closing may report what was not written yet (a network file system); a
  // standard output that was closed, with nothing written, is no failure.
  if (::close(STDOUT_FILENO) != 0 && errno != EBADF && errno != EINTR && error == 0) error = errno;
  const int held = inertDescriptor();
  if (held >= 0 && held != STDOUT_FILENO) {
    ::dup3(held, STDOUT_FILENO, O_CLOEXEC);
    ::close(held);
  }
  return error;
}

// SIGINT, SIGTERM and SIGHUP while the work runs: the handler only writes
// the signal's number into a pipe (all it may safely do); a thread of its
// own reads it, removes the outputs not finished and ends the process with
// 128 + the number through std::quick_exit, whose exit steps end the
// children and remove the staging and scratch folders. Signals ignored when
// the program started (nohup) stay ignored.
constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The write end of the pipe while a SignalEnd is active, otherwise -1. The value below holds the
// first ending signal that came and is not cleared again.
std::atomic<int> signalWritePipe{-1};
std::atomic<int> endingSignal{0};

void onEndingSignal(int signal) {
  // The handler can interrupt code that is about to read errno, and the write below may change it.
  const int savedErrno = errno;
  int expected = 0;
  // Succeeds only while the value is 0, so a second signal does not replace the first.
  endingSignal.compare_exchange_strong(expected, signal);
  const unsigned char number = static_cast<unsigned char>(signal);
  const int fd = signalWritePipe.load();
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t wrote = ::write(fd, &number, 1);
  } else {
    // Reached through a handler that took this one's place, after the work:
    // the signal's own end.
    struct sigaction standard {};
    // The signal is blocked while its handler runs, so the raised one is delivered on return and
    // meets the default action.
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(signal, &standard, nullptr);
    ::raise(signal);
  }
  errno = savedErrno;
}

// Lives around the work: the constructor starts the watcher and installs the handlers, the
// destructor undoes both. A joinable watcher is the sign that it is active.
class SignalEnd {
 public:
  SignalEnd() {
    int ends[2];
    // Without a pipe neither a thread nor a handler is set up, and the signals keep the actions
    // they had.
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
    // The pipe is published and the watcher started before the first handler goes in, so a signal
    // arriving at once already has somewhere to go.
    signalWritePipe.store(writeEnd_);
    watcher_ = std::thread([this] { watch(); });
    for (std::size_t at = 0; at < std::size(endingSignals); ++at) {
      struct sigaction current {};
      if (::sigaction(endingSignals[at], nullptr, &current) != 0) continue;
      // With SA_SIGINFO set, the handler is held in the other field of sigaction, and comparing
      // this one with SIG_IGN would mean nothing.
      if (current.sa_handler == SIG_IGN && (current.sa_flags & SA_SIGINFO) == 0) continue;
      struct sigaction action {};
      action.sa_handler = onEndingSignal;
      sigemptyset(&action.sa_mask);
      // Lets system calls the signal interrupts go on where they can, instead of failing with
      // EINTR in the midst of the work.
      action.sa_flags = SA_RESTART;
      if (::sigaction(endingSignals[at], &action, &saved_[at]) == 0) installed_[at] = true;
    }
  }
  SignalEnd(const SignalEnd&) = delete;
  SignalEnd& operator=(const SignalEnd&) = delete;

  // A signal that came while the work ended decides the end: this waits for
  // it (the watcher ends the process).
  void letASignalEnd() {
    if (endingSignal.load() == 0 || !watcher_.joinable()) return;
    // The watcher ends the process when it reads the signal's number, so this join keeps the
    // caller from printing or returning a status in the meantime.
    watcher_.join();
  }

  ~SignalEnd() {
    if (!watcher_.joinable()) return;
    // The handlers that were there come back, unless another took this one's
    // place meanwhile (the child-process reaper's, which passes it on).
    for (std::size_t at = 0; at < std::size(endingSignals); ++at) {
      struct sigaction current {};
      if (installed_[at] && ::sigaction(endingSignals[at], nullptr, &current) == 0 &&
          current.sa_handler == onEndingSignal) {
        ::sigaction(endingSignals[at], &saved_[at], nullptr);
      }
    }
    // No signal has the number 0, so watch() can take this byte as the order to stop.
    const unsigned char stop = 0;
    [[maybe_unused]] const ssize_t wrote = ::write(writeEnd_, &stop, 1);
    watcher_.join();  // a signal written before the stop still ends the process
    // Withdrawn before the pipe is closed, so a handler still reached through another one takes
    // the default way out and does not write to a closed descriptor.
    signalWritePipe.store(-1);
    ::close(writeEnd_);
    ::close(readEnd_);
  }

 private:
  void watch() {
    pthread_setname_np(pthread_self(), "program-signals");
    for (;;) {
      unsigned char number = 0;
      const ssize_t got = ::read(readEnd_, &number, 1);
      if (got < 0 && errno == EINTR) continue;
      // A closed pipe, an error and the stop byte all end the watch without ending the process.
      if (got <= 0 || number == 0) return;
      PartialOutput::removeUnfinished();
      // SIGINT gives 128 + 2 = 130 and SIGTERM 128 + 15 = 143, the statuses a shell reports for
      // those signals.
      std::quick_exit(128 + number);
    }
  }

  int readEnd_ = -1, writeEnd_ = -1;
  std::thread watcher_;
  struct sigaction saved_[std::size(endingSignals)]{};
  // Marks which entries of saved_ hold an earlier action; the destructor restores no others.
  bool installed_[std::size(endingSignals)] = {};
};

}  // namespace

int runCommandLineProgram(const CommandLine& line, int argc, char** argv,
                          const std::function<int(const CommandLineArguments&)>& work) noexcept {
  // Must come before anything opens a file, which could otherwise land on a free standard number.
  holdClosedStandardDescriptors();
  const std::string prefix = messagePrefix(line.program()) + ": ";
  auto refused = [&](const CommandLineRefusal& refusal, const std::string& usage) {
    // A refusal made without a usage text of its own gets the one that fits where it was caught.
    writeWhole(stderr, prefix + oneLine(refusal.what()) + "\n" + (refusal.usage().empty() ? usage : refusal.usage()));
    return 2;
  };
  int status = 0;
  try {
    std::optional<CommandLineArguments> read;
    try {
      // The program's name is skipped; with an argc of 0 the range is empty and does not run past
      // the end.
      read = line.read(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    } catch (const CommandLine::HelpAsked& help) {
      // Help leaves `read` empty, so the work is skipped and the status stays 0.
      writeWhole(stdout, help.text);
    }
    if (read) {
      // Created only once the arguments are accepted; until then a signal ends the program in the
      // usual way, with no outputs begun.
      SignalEnd signals;
      try {
        status = work(*read);
      } catch (const CommandLineRefusal& refusal) {
        // Waits before the message is printed: if a signal came while the work failed, the process
        // ends with the signal's status and not with 2.
        signals.letASignalEnd();
        status = refused(refusal, read->usage());
      } catch (...) {
        signals.letASignalEnd();
        throw;
      }
      signals.letASignalEnd();
    }
  } catch (const CommandLineRefusal& refusal) {
    status = refused(refusal, line.usage());
  } catch (const std::exception& error) {
    writeWhole(stderr, prefix + oneLine(error.what()) + "\n");
    status = 1;
  } catch (...) {
    writeWhole(stderr, prefix + "the program failed for a reason it cannot name.\n");
    status = 1;
  }
  // Done after every outcome. Lost output turns a success into 1, while a status that already
  // tells of a failure is kept.
  if (const int error = endStandardOutput(); error != 0) {
    writeWhole(stderr, prefix + "write error: " + std::strerror(error) + "\n");
    if (status == 0) status = 1;
  }
  return status;
}

// ---- inputs read whole --------------------------------------------------------------

std::string readWholeInput(const CommandLineArguments& arguments, std::string_view name, std::size_t limit) {
  const auto path = arguments.path(name);
  // A missing argument is the calling program's mistake here, not the user's, so it is no refusal
  // and ends with status 1 instead of 2.
  if (!path) throw std::invalid_argument(std::string(name) + " was not given.");
  const std::string shown = std::string(name) + " " + inQuotes(path->string());
  try {
    return DurableFile::read(*path, {.limit = limit,
                                     .links = DurableFile::Links::follow,
                                     .kinds = DurableFile::Kinds::alsoStreams,
                                     .extent = DurableFile::Extent::whole,
                                     .inside = {}});
  } catch (const DurableFileError& error) {
    // The limit is recognised by the wording of the reason together with an error number of 0. If
    // DurableFile words it differently, the message below is lost and the general one appears, so
    // both must change together.
    if (error.errorNumber() == 0 && error.reason().starts_with("it holds more than ")) {
      throw std::runtime_error(shown + " holds more than " + formatFileSize(static_cast<std::int64_t>(limit)) +
                               ", too much for " + arguments.takes(name) + ".");
    }
    throw std::runtime_error(shown + " could not be read: " + error.reason() + ".");
  }
}

}  // namespace dedava
