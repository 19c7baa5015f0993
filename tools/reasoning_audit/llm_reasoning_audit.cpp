// llm-reasoning-audit: prints the reasoning audit of a project package's
// language-model journal, for judging by hand how the model reasoned in a run.
//
//   llm-reasoning-audit <package> [--tail N] [--full] [--capped-only]
//
// --tail N shows the last N characters of each attempt's reasoning (600 by
// default), --full all of it, --capped-only only the attempts whose reasoning
// budget ran out. A wrong command line, a package that is not a folder among
// it, exits with 2; a journal that cannot be read, with 1.
#include "foundation/command_line.h"
#include "remotellm/llm_reasoning_audit.h"

#include <iostream>
#include <limits>
#include <string>

namespace {

using namespace dedava;

constexpr std::int64_t defaultTail = 600;

const CommandLine commandLine =
    CommandLine("llm-reasoning-audit", "Prints the reasoning audit of a session package's language-model journal.")
        .positional("<package>", ArgumentValue::folder("the session package (a .dedavaproj folder)"))
        .option("--tail", "N",
                ArgumentValue::wholeNumber("the characters of each attempt's reasoning to show, a whole number, 0 or "
                                           "more (600 unless given)",
                                           0, std::numeric_limits<std::int64_t>::max()))
        .flag("--full", "show each attempt's whole reasoning")
        .flag("--capped-only", "show only the attempts whose reasoning budget ran out");

int audit(const CommandLineArguments& arguments) {
  const auto report = LLMReasoningAudit::report(*arguments.path("<package>"));
  const std::string text = LLMReasoningAudit::render(report, arguments.wholeNumber("--tail").value_or(defaultTail),
                                                     arguments.flag("--full"), arguments.flag("--capped-only"));
  std::cout << text << (text.ends_with('\n') ? "" : "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return runCommandLineProgram(commandLine, argc, argv, audit); }
