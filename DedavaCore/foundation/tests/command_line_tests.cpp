// The one reader of developer programs' command lines: what each kind of
// argument takes and the line that refuses anything else, paths by what
// stands there, commands and settings handed on, the usage and the
// declaration, inputs read whole up to a bound, and the one end of a program.
#include "foundation/command_line.h"
#include "foundation/json_codec.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/special_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace dedava {
namespace {

namespace fs = std::filesystem;

// The refusal's line, or "" when the arguments are taken.
std::string refusalOf(const CommandLine& line, const std::vector<std::string>& arguments) {
  try {
    line.read(arguments);
    return "";
  } catch (const CommandLineRefusal& refusal) {
    return refusal.what();
  }
}

CommandLine sample() {
  return CommandLine("sample", "A program of the tests.")
      .option("--start", "S", ArgumentValue::number("seconds (a number from 0 to 100)", 0, 100),
              CommandLine::Presence::required)
      .option("--length", "D", ArgumentValue::number("seconds (a number above 0, up to 100)", 0, 100).aboveLowest())
      .option("--count", "N", ArgumentValue::wholeNumber("a whole number from 1 to 8", 1, 8))
      .option("--style", "NAME", ArgumentValue::choice("a style", {"plain", "bold"}))
      .option("--digest", "HEX",
              ArgumentValue::text("four hex digits", [](std::string_view text) { return text.size() == 4; }))
      .option("--key", "K=V",
              ArgumentValue::parsed("a key and its value",
                                    [](std::string_view text) {
                                      if (text.find('=') == std::string_view::npos) {
                                        throw std::invalid_argument("there is no \"=\" in it");
                                      }
                                    }),
              CommandLine::Presence::repeated)
      .flag("--quiet", "say less")
      .positional("<first>", ArgumentValue::text("the first word"))
      .positional("<rest>", ArgumentValue::text("more words"), CommandLine::Presence::anyNumber);
}

TEST(CommandLine, RefusesWhatAnArgumentDoesNotTakeWithOneLineNamingIt) {
  const CommandLine line = sample();
  struct Case {
    std::vector<std::string> arguments;
    std::string refusal;  // "" when taken
  };
  const std::vector<Case> cases = {
      {{"--start", "0", "a"}, ""},
      {{"--start=100", "a", "b", "c"}, ""},
      {{"--start", "nan", "a"}, "--start takes seconds (a number from 0 to 100), not \"nan\"."},
      {{"--start", "inf", "a"}, "--start takes seconds (a number from 0 to 100), not \"inf\"."},
      {{"--start", "1e308", "a"}, "--start takes seconds (a number from 0 to 100), not \"1e308\"."},
      {{"--start", "-1", "a"}, "--start takes seconds (a number from 0 to 100), not \"-1\"."},
      {{"--start", "", "a"}, "--start takes seconds (a number from 0 to 100), not \"\"."},
      {{"--start", "0", "--length", "0", "a"}, "--length takes seconds (a number above 0, up to 100), not \"0\"."},
      {{"--start", "0", "--count", "1.5", "a"}, "--count takes a whole number from 1 to 8, not \"1.5\"."},
      {{"--start", "0", "--count", "9", "a"}, "--count takes a whole number from 1 to 8, not \"9\"."},
      {{"--start", "0", "--count", "+8", "a"}, ""},
      {{"--start", "0", "--style", "italic", "a"}, "--style takes a style (one of plain, bold), not \"italic\"."},
      {{"--start", "0", "--digest", "abc", "a"}, "--digest takes four hex digits, not \"abc\"."},
      {{"--start", "0", "--key", "k", "a"}, "--key takes a key and its value, not \"k\" (there is no \"=\" in it)."},
      {{"--start", "0", "--key", "a=1", "--key", "b=2", "a"}, ""},
      {{"--start", "0", "--quiet=yes", "a"}, "--quiet takes no value."},
      {{"a", "--start"}, "--start needs a value: seconds (a number from 0 to 100)."},
      {{"--start", "--quiet", "a"}, "--start needs a value: seconds (a number from 0 to 100)."},
      {{"a"}, "--start is needed: seconds (a number from 0 to 100)."},
      {{"--start", "0"}, "<first> is needed: the first word."},
      {{"--start", "0", "--frobnicate", "a"},
       "--frobnicate is not an option of sample; a <first> that begins with \"-\" goes after \"--\"."},
      {{"--start", "0", "-x"}, "-x is not an option of sample; a <first> that begins with \"-\" goes after \"--\"."},
      {{"--start", "0", "--", "-x"}, ""},
      {{"--start", "0", "a", ""}, "<rest> takes more words, not \"\"."},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& argument : c.arguments) shown += " '" + argument + "'";
    EXPECT_EQ(refusalOf(line, c.arguments), c.refusal) << shown;
  }
  // A positional too many, when none may be repeated.
  const CommandLine one = CommandLine("one", "One word.").positional("<word>", ArgumentValue::text("a word"));
  EXPECT_EQ(refusalOf(one, {"a", "b"}), "\"b\" is one argument too many for one.");
  EXPECT_EQ(refusalOf(one, {"a", "-b"}), "-b is not an option of one.");
}

TEST(CommandLine, HandsOverTheValuesItReadTheLaterOneOfAnOptionGivenTwice) {
  const auto read = sample().read(
      {"--start", "3", "--quiet", "first", "--start=4.5", "--key", "a=1", "--key=b=2", "second", "--", "--third"});
  EXPECT_EQ(read.number("--start"), 4.5);
  EXPECT_TRUE(read.flag("--quiet"));
  EXPECT_FALSE(read.has("--length"));
  EXPECT_EQ(read.number("--length"), std::nullopt);
  EXPECT_EQ(read.texts("--key"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(read.text("<first>"), "first");
  EXPECT_EQ(read.texts("<rest>"), (std::vector<std::string>{"second", "--third"}));
  EXPECT_EQ(read.command(), "");
}

TEST(CommandLine, CommandsAndHandedOnSettings) {
  const CommandLine line =
      CommandLine("tool", "A tool with commands.")
          .passing("--setting-", "a setting", [](std::string_view argument) { return argument == "--setting-port"; })
          .positional("<file>", ArgumentValue::text("a file"), CommandLine::Presence::anyNumber)
          .command(CommandLine("tool probe", "Probes.").positional("<what>", ArgumentValue::text("what to probe")))
          .command(CommandLine("tool --version", "The version."));
  const auto own = line.read({"--setting-port", "80", "--setting-mocks", "a", "--setting-x=1"});
  EXPECT_EQ(own.passed(), (std::vector<std::string>{"--setting-port", "80", "--setting-mocks", "--setting-x=1"}));
  EXPECT_EQ(own.texts("<file>"), std::vector<std::string>{"a"});
  const auto probe = line.read({"probe", "disk"});
  EXPECT_EQ(probe.command(), "probe");
  EXPECT_EQ(probe.text("<what>"), "disk");
  EXPECT_EQ(refusalOf(line, {"probe"}), "<what> is needed: what to probe.");
  EXPECT_EQ(refusalOf(line, {"--version", "extra"}), "\"extra\" is one argument too many for tool --version.");
  EXPECT_EQ(line.read({"--version"}).command(), "--version");

  const CommandLine commandsOnly = CommandLine("probe", "Only commands.").command(CommandLine("probe a", "A."));
  EXPECT_EQ(refusalOf(commandsOnly, {}), "A command is needed: one of the commands below.");
  EXPECT_EQ(refusalOf(commandsOnly, {"b"}), "\"b\" is not a command of probe.");
}

TEST(CommandLine, HelpIsTheUsageAndTheDeclarationIsJson) {
  const CommandLine line = sample();
  for (const char* help : {"--help", "-h"}) {
    try {
      line.read({"--count", "3", help, "--start", "nan"});
      ADD_FAILURE() << help << " was not taken for help";
    } catch (const CommandLine::HelpAsked& asked) {
      EXPECT_EQ(asked.text, line.usage());
    }
    // Read in order: a value refused before it is refused first.
    EXPECT_EQ(refusalOf(line, {"--count", "30", help}), "--count takes a whole number from 1 to 8, not \"30\".");
  }
  const std::string usage = line.usage();
  EXPECT_TRUE(usage.starts_with("usage: sample --start S [--length D] [--count N] [--style NAME] [--digest HEX]"))
      << usage;
  EXPECT_NE(usage.find("\nA program of the tests.\n"), std::string::npos) << usage;
  EXPECT_NE(usage.find("  --style NAME  a style (one of plain, bold)\n"), std::string::npos) << usage;
  EXPECT_NE(usage.find("  --help, -h    show this text and exit\n"), std::string::npos) << usage;

  try {
    line.read({"--command-line-json"});
    ADD_FAILURE() << "no declaration";
  } catch (const CommandLine::HelpAsked& asked) {
    const Json declaration = parseJson(asked.text);
    EXPECT_EQ(declaration.at("program"), "sample");
    const Json& start = declaration.at("arguments").at(0);
    EXPECT_EQ(start.at("name"), "--start");
    EXPECT_EQ(start.at("kind"), "number");
    EXPECT_EQ(start.at("presence"), "required");
    EXPECT_EQ(start.at("highest"), 100.0);
    EXPECT_EQ(declaration.at("arguments").at(3).at("words"), parseJson(R"(["plain", "bold"])"));
    EXPECT_EQ(declaration.at("arguments").back().at("positional"), true);
  }
}

TEST(CommandLine, APathIsJudgedByWhatStandsThere) {
  testing::ScratchFolder folder("command-line-paths");
  const fs::path file = folder.write("file", "bytes");
  const fs::path directory = folder.path() / "folder";
  fs::create_directories(directory);
  const fs::path fifo = testing::makeFifoAt(folder.path() / "fifo");
  const fs::path device = testing::makeCharacterDevice(folder.path() / "device");
  const fs::path dangling = testing::makeDanglingLink(folder.path() / "dangling");
  const fs::path linkToFile = folder.path() / "link-to-file";
  fs::create_symlink(file, linkToFile);
  const fs::path absent = folder.path() / "absent";
  const fs::path belowAbsent = folder.path() / "no-folder" / "x";
  const fs::path belowFile = file / "x";
  using Make = ArgumentValue (*)(std::string);
  struct Kind {
    const char* name;
    Make make;
  };
  const std::vector<Kind> kinds = {
      {"input", ArgumentValue::input},           {"inputFile", ArgumentValue::inputFile},
      {"inputPath", ArgumentValue::inputPath},   {"folder", ArgumentValue::folder},
      {"outputFile", ArgumentValue::outputFile}, {"outputFolder", ArgumentValue::outputFolder}};
  // What each kind says of each path: "" when it takes it.
  struct Row {
    std::string path;
    std::vector<std::string> problems;  // in the order of `kinds`
  };
  const std::string missing = "does not exist", link = "is a link to something that does not exist";
  const std::vector<Row> rows = {
      {file.string(), {"", "", "", "is a file, not a folder", "", "is a file, not a folder"}},
      {linkToFile.string(),
       {"", "", "", "is a file, not a folder", "is a link, which is never replaced", "is a file, not a folder"}},
      {directory.string(),
       {"is a folder, not a file", "is a folder, not a file", "", "", "is a folder, which is never replaced", ""}},
      {fifo.string(),
       {"", "is a FIFO, not a file", "is a FIFO, neither a file nor a folder", "is a FIFO, not a folder",
        "is a FIFO, which is never replaced", "is a FIFO, not a folder"}},
      {device.string(),
       {"", "is a character device, not a file", "is a character device, neither a file nor a folder",
        "is a character device, not a folder", "is a character device, which is never replaced",
        "is a character device, not a folder"}},
      {dangling.string(), {link, link, link, link, "is a link, which is never replaced", link}},
      {absent.string(), {missing, missing, missing, missing, "", ""}},
      {absent.string() + "/",
       {missing, missing, missing, missing, "ends in a slash, which names a folder that does not exist", ""}},
      {belowAbsent.string(),
       {missing, missing, missing, missing,
        "lies in a folder that does not exist (" + belowAbsent.parent_path().string() + ")",
        "lies in a folder that does not exist (" + belowAbsent.parent_path().string() + ")"}},
      {belowFile.string(),
       {missing, missing, missing, missing, "lies in " + file.string() + ", which is not a folder",
        "lies in " + file.string() + ", which is not a folder"}},
      {"",
       {"is an empty path", "is an empty path", "is an empty path", "is an empty path", "is an empty path",
        "is an empty path"}},
  };
  for (const auto& row : rows) {
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      const auto problem = kinds[k].make("a path").problem(row.path);
      EXPECT_EQ(problem.value_or(""), row.problems[k]) << kinds[k].name << " " << row.path;
    }
  }
  // What stands there when it is neither a file nor a folder: the file or
  // folder to read's words, and nothing for anything else.
  for (const auto& row : rows) {
    const std::string& words = row.problems[2];
    const bool neither = words.ends_with(", neither a file nor a folder");
    EXPECT_EQ(neitherFileNorFolder(row.path).value_or(""), neither ? words : "") << row.path;
  }
  // As a refusal: the argument, the path and what it takes.
  const CommandLine line =
      CommandLine("writer", "Writes.").option("--out", "F", ArgumentValue::outputFile("a file to write"));
  EXPECT_EQ(refusalOf(line, {"--out", fifo.string()}),
            "--out \"" + fifo.string() + "\" is a FIFO, which is never replaced; give a file to write.");
}

TEST(CommandLine, AnInputIsReadWholeOnlyUpToItsBound) {
  testing::ScratchFolder folder("command-line-inputs");
  const CommandLine line = CommandLine("reader", "Reads.").positional("<in>", ArgumentValue::input("a small text"));
  const fs::path exact = folder.write("exact", std::string(100, 'x'));
  EXPECT_EQ(readWholeInput(line.read({exact.string()}), "<in>", 100), std::string(100, 'x'));
  try {
    readWholeInput(line.read({exact.string()}), "<in>", 99);
    ADD_FAILURE() << "a file past the bound was read";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "<in> \"" + exact.string() + "\" holds more than 99 bytes, too much for a small text.");
  }
  // A file far past the bound is refused by its size, before anything is read.
  const fs::path sparse = folder.path() / "sparse";
  {
    const int descriptor = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::ftruncate(descriptor, off_t(1) << 40), 0);
    ::close(descriptor);
  }
  EXPECT_THROW(readWholeInput(line.read({sparse.string()}), "<in>", 1000), std::runtime_error);
  // What a device gives without end, up to one byte past the bound.
  try {
    readWholeInput(line.read({"/dev/zero"}), "<in>", 1000000);
    ADD_FAILURE() << "/dev/zero was read whole";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "<in> \"/dev/zero\" holds more than 1 MB, too much for a small text.");
  }
  // A FIFO is read until its writer ends, as `reader <(command)` gives it.
  const fs::path fifo = testing::makeFifoAt(folder.path() / "fifo");
  std::thread writer([&] {
    const int descriptor = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::write(descriptor, "through a pipe", 14), 14);
    ::close(descriptor);
  });
  EXPECT_EQ(readWholeInput(line.read({fifo.string()}), "<in>", 1000), "through a pipe");
  writer.join();
}

// The one end: --help on standard output with 0, a refusal with its line and
// the usage on standard error with 2, a failure of the work with its message
// and 1 after the output it had not finished is removed.
TEST(CommandLine, AProgramEndsTheOneWay) {
  testing::ScratchFolder folder("command-line-end");
  const CommandLine line =
      CommandLine("ender", "Ends.")
          .positional("<how>", ArgumentValue::choice("how", {"well", "refused", "throws", "throws-anything"}));
  const fs::path output = folder.path() / "made";
  auto work = [&](const CommandLineArguments& arguments) -> int {
    fs::create_directories(output / "inside");
    PartialOutput partial(output);
    const std::string how = *arguments.text("<how>");
    if (how == "refused") arguments.refuse("<how> refused lies past what the work can do.");
    if (how == "throws") throw std::runtime_error("The work failed.");
    if (how == "throws-anything") throw 7;
    partial.keep();
    return 0;
  };
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string output, error;  // error: its first line
    bool made;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, line.usage(), "", false},
      {{"sideways"},
       2,
       "",
       "ender: <how> takes how (one of well, refused, throws, throws-anything), not \"sideways\".",
       false},
      {{"refused"}, 2, "", "ender: <how> refused lies past what the work can do.", false},
      {{"throws"}, 1, "", "ender: The work failed.", false},
      {{"throws-anything"}, 1, "", "ender: the program failed for a reason it cannot name.", false},
      {{"well"}, 0, "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    std::vector<std::string> words = {"ender"};
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = runCommandLineProgram(line, static_cast<int>(argv.size()), argv.data(), work);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const std::string error = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(printed, c.output);
    EXPECT_EQ(error.substr(0, error.find('\n')), c.error);
    if (c.status == 2) {
      EXPECT_NE(error.find("\nusage: ender <how>\n"), std::string::npos) << error;
    }
    EXPECT_EQ(fs::exists(output), c.made);
    std::error_code ignored;
    fs::remove_all(output, ignored);
  }
}

// A refusal and a failure are one line whatever the command line held: a
// newline in a path is written escaped, as the log writes it.
TEST(CommandLine, ARefusalOrAFailureIsOneLineWhateverAPathHolds) {
  const CommandLine line = CommandLine("liner", "Refuses.").positional("<in>", ArgumentValue::input("a file to read"));
  EXPECT_EQ(refusalOf(line, {"two\nlines"}), "<in> \"two\\nlines\" does not exist; give a file to read.");
  std::vector<std::string> words = {"liner", "two\nlines"};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  // The end closes standard output: it is the capture's that is closed.
  auto ended = [&](const CommandLine& read, const std::function<int(const CommandLineArguments&)>& work, int argc) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = runCommandLineProgram(read, argc, argv.data(), work);
    ::testing::internal::GetCapturedStdout();
    return std::pair{status, ::testing::internal::GetCapturedStderr()};
  };
  const auto [refused, refusal] = ended(line, [](const CommandLineArguments&) { return 0; }, 2);
  EXPECT_EQ(refused, 2);
  EXPECT_TRUE(refusal.starts_with("liner: <in> \"two\\nlines\" does not exist; give a file to read.\nusage: "))
      << refusal;
  const auto [failed, failure] = ended(
      CommandLine("liner", "Fails."),
      [&](const CommandLineArguments&) -> int { throw std::runtime_error("could not read " + words[1] + "."); }, 1);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(failure, "liner: could not read two\\nlines.\n");
}

// A partial output removes what this program made and nothing else: not
// what stood at its name before it (a folder of the user's with a file in
// it, where the program had meant to write), not what took the place of
// what it made, and never through a link.
TEST(PartialOutput, RemovesOnlyWhatTheProgramMade) {
  testing::ScratchFolder folder("partial-output");
  const fs::path outside = folder.write("outside.txt", "the user's own text");
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> before;  // what stands there as the output is made
    std::function<void(const fs::path&)> after;   // what happens to it before the program ends
    bool removed;
  };
  const std::vector<Case> cases = {
      {"a file it made", [&](const fs::path& at) { folder.write(at.filename().string(), "made"); }, {}, true},
      {"a folder it made, with what it wrote in it",
       [&](const fs::path& at) {
         fs::create_directories(at / "inside");
         folder.write((at.filename() / "inside" / "file").string(), "made");
       },
       {},
       true},
      {"a link it made: the link, never its target",
       [&](const fs::path& at) { fs::create_symlink(outside, at); },
       {},
       true},
      {"a folder of the user's that stood at the name before",
       {},
       [&](const fs::path& at) {
         fs::create_directories(at);
         folder.write((at.filename() / "notes.txt").string(), "kept");
       },
       false},
      {"a file of the user's put in the place of the one it made",
       [&](const fs::path& at) { folder.write(at.filename().string(), "made"); },
       [&](const fs::path& at) {
         fs::remove(at);
         folder.write(at.filename().string(), "the user's");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path at = folder.path() / "output";
    if (c.before) c.before(at);
    {
      PartialOutput partial(at);
      if (c.after) c.after(at);
    }
    EXPECT_EQ(!fs::exists(fs::symlink_status(at)), c.removed);
    EXPECT_EQ(testing::fileContents(outside), "the user's own text");
    std::error_code ignored;
    fs::remove_all(at, ignored);
  }
}

// A file written at a path goes through the held folder: under a temporary
// name until it is finished, then in place; ended unfinished, it leaves
// nothing. What stands at its name and is not a plain file (a link to a
// file outside, a FIFO, which is not waited on, a device, a folder) is
// refused in words that name it, and stays as it was.
TEST(OutputFile, IsWrittenWholeOrNotAtAllAndNeverThroughWhatStandsAtItsName) {
  testing::ScratchFolder folder("output-file");
  const fs::path outside = folder.write("outside.txt", "the user's own text");
  const fs::path target = folder.path() / "out.txt";
  const std::string alone = testing::folderState(folder.path());
  {
    OutputFile file(target);
    file.write("half");
    EXPECT_FALSE(fs::exists(target));
  }
  EXPECT_EQ(testing::folderState(folder.path()), alone);
  {
    OutputFile file(target);
    file.write("whole");
    file.writeStream([](std::FILE* stream) { return std::fputs(" and more", stream) >= 0; });
    file.finish();
  }
  EXPECT_EQ(testing::fileContents(target), "whole and more");
  fs::remove(target);

  const struct {
    std::string stands;
    std::function<void()> make;
  } inTheWay[] = {
      {"is a link", [&] { fs::create_symlink(outside, target); }},
      {"is a FIFO", [&] { testing::makeFifoAt(target); }},
      {"is a character device", [&] { testing::makeCharacterDevice(target); }},
      {"is a folder", [&] { fs::create_directories(target); }},
  };
  for (const auto& c : inTheWay) {
    SCOPED_TRACE(c.stands);
    c.make();
    const std::string before = testing::folderState(folder.path());
    try {
      OutputFile file(target);
      ADD_FAILURE() << "began a file where something else stands";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), target.string() + " " + c.stands +
                                               ", which is never written through nor replaced; move it away or give "
                                               "another path.");
    }
    EXPECT_EQ(testing::folderState(folder.path()), before);
    std::error_code ignored;
    fs::remove_all(target, ignored);
  }
  EXPECT_EQ(testing::fileContents(outside), "the user's own text");
}

// A folder written into is made when it is not there and removed again,
// with the folders made below it, unless it is finished; its files are put
// in place all together, none while another would be refused.
TEST(OutputFolder, PutsItsFilesInPlaceTogetherOrLeavesNothingItMade) {
  testing::ScratchFolder folder("output-folder");
  const fs::path into = folder.path() / "made";
  {
    OutputFolder output(into);
    EXPECT_TRUE(output.made());
    output.write("a.txt", "a");
    output.write("below/b.txt", "b");
  }
  EXPECT_EQ(testing::folderState(folder.path()), "");
  {
    OutputFolder output(into);
    output.write("a.txt", "a");
    output.write("below/b.txt", "b");
    output.finish();
  }
  EXPECT_EQ(testing::fileContents(into / "a.txt"), "a");
  EXPECT_EQ(testing::fileContents(into / "below/b.txt"), "b");

  // There: kept whatever happens; a FIFO at the second name keeps the first
  // from being put in place.
  const std::string held = testing::folderState(folder.path());
  {
    OutputFolder output(into);
    EXPECT_FALSE(output.made());
    output.write("a.txt", "changed");
    output.write("c.txt", "c");
    testing::makeFifoAt(into / "c.txt");
    EXPECT_THROW(output.finish(), std::runtime_error);
  }
  EXPECT_EQ(testing::fileContents(into / "a.txt"), "a");
  fs::remove(into / "c.txt");
  EXPECT_EQ(testing::folderState(folder.path()), held);
}

}  // namespace
}  // namespace dedava
