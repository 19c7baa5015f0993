/*
 * Holds the list of known symbol names against the SVG files in the source tree, in both
 * directions, then against the names that the sources write as literals. The first two tests read
 * the tree from disk, so they depend on DEZUZA_SOURCE_ROOT; the last needs no files.
 */
#include "look/symbol_name.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace dedava::dezuza {
namespace {

std::filesystem::path sourceRoot() {
  const char* root = std::getenv("DEZUZA_SOURCE_ROOT");
  // With the variable unset the path is empty, and the drawings are looked for relative to the
  // working directory.
  return root ? std::filesystem::path(root) : std::filesystem::path();
}

std::set<std::string> knownNames() { return {knownSymbolNames.begin(), knownSymbolNames.end()}; }

TEST(SymbolName, EveryKnownNameHasADrawingAndEveryDrawingAName) {
  const auto folder = sourceRoot() / "look" / "qt" / "symbols";
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << "DEZUZA_SOURCE_ROOT must name Zadade_Dezuza; " << folder;
  std::set<std::string> drawn;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".svg") drawn.insert(entry.path().stem().string());
  }
  for (const std::string& name : knownNames())
    EXPECT_TRUE(drawn.count(name)) << name << " has no drawing " << name << ".svg";
  for (const std::string& name : drawn)
    EXPECT_TRUE(knownNames().count(name)) << name << ".svg is not in knownSymbolNames";
  // The set drops duplicates, so it is smaller than the list when a name stands there twice.
  EXPECT_EQ(knownNames().size(), knownSymbolNames.size()) << "a name is listed twice";
}

// Every symbol name written anywhere in the user interface's sources (a
// SymbolName of a literal, in parentheses or braces) has a drawing.
TEST(SymbolName, EveryNameUsedInTheSourcesHasADrawing) {
  // The raw string needs its own delimiter because the pattern contains a quote after a
  // parenthesis. SymbolName::known("film.stacks") below does not match, since "::known" stands
  // before the parenthesis, so that unknown name is not counted as a use.
  const std::regex use(R"re(SymbolName\s*[({]\s*"([^"]*)")re");
  int uses = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sourceRoot())) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto match = std::sregex_iterator(text.begin(), text.end(), use); match != std::sregex_iterator(); ++match) {
      ++uses;
      EXPECT_TRUE(isKnownSymbolName((*match)[1].str()))
          << entry.path().lexically_relative(sourceRoot()).string() << " uses the symbol \"" << (*match)[1].str()
          << "\", which has no drawing";
    }
  }
  // Without a minimum, a walk that matched nothing would pass.
  EXPECT_GT(uses, 5) << "the walk found hardly any symbol in " << sourceRoot();
}

TEST(SymbolName, KnownAtRunTime) {
  EXPECT_EQ(SymbolName::known("film.stack"), SymbolName("film.stack"));
  EXPECT_EQ(SymbolName::known("film.stacks"), std::nullopt);
  EXPECT_EQ(SymbolName("scissors").text(), "scissors");
}

}  // namespace
}  // namespace dedava::dezuza
