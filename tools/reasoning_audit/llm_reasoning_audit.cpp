// llm-reasoning-audit: prints the reasoning audit of a project package's
// language-model journal, for judging by hand how the model reasoned in a run.
//
//   llm-reasoning-audit <package> [--tail N] [--full] [--capped-only]
//
// --tail N shows the last N characters of each attempt's reasoning (600 by
// default), --full all of it, --capped-only only the attempts whose reasoning
// budget ran out. A package that is not a folder is an error with exit status
// 1; a wrong command line exits with 2.
#include "foundation/format.h"
#include "remotellm/llm_reasoning_audit.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* usage = "usage: llm-reasoning-audit <package> [--tail N] [--full] [--capped-only]";

struct Arguments {
  std::string package;
  std::int64_t tail = 600;
  bool full = false;
  bool cappedOnly = false;
};

std::optional<Arguments> parse(const std::vector<std::string>& words) {
  Arguments parsed;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--tail" && i + 1 < words.size()) {
      const auto tail = dedava::parseInteger(words[++i]);
      if (!tail || *tail < 0) return std::nullopt;
      parsed.tail = *tail;
    } else if (words[i] == "--full") {
      parsed.full = true;
    } else if (words[i] == "--capped-only") {
      parsed.cappedOnly = true;
    } else if (words[i].starts_with("--")) {
      return std::nullopt;
    } else {
      positional.push_back(words[i]);
    }
  }
  if (positional.size() != 1) return std::nullopt;
  parsed.package = positional[0];
  return parsed;
}

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = parse(std::vector<std::string>(argv + 1, argv + argc));
  if (!arguments) {
    std::cerr << usage << "\n";
    return 2;
  }
  try {
    std::error_code error;
    if (!std::filesystem::is_directory(arguments->package, error)) {
      std::cerr << "llm-reasoning-audit: " << arguments->package << " is not a folder.\n";
      return 1;
    }
    const auto report = dedava::LLMReasoningAudit::report(arguments->package);
    const std::string text =
        dedava::LLMReasoningAudit::render(report, arguments->tail, arguments->full, arguments->cappedOnly);
    std::cout << text << (text.ends_with('\n') ? "" : "\n");
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "llm-reasoning-audit: " << error.what() << "\n";
    return 1;
  }
}
