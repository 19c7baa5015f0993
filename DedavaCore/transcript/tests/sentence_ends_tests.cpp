/*
 * Runs tables of words through SentenceEnds and checks whether the word at a given index closes a
 * sentence. The answer depends on the word's own marks, on the word that follows it and on the
 * language's lists of abbreviations. Further tests pin the title lookup, the sizes of the built-in
 * tables, the index check and the behaviour on a very long run of initials.
 */
#include "transcript/sentence_ends.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava {
namespace {

// The index "at" picks the word being judged; the other words are context. An absent language is a
// case of its own and gets the English rules.
struct EndCase {
  std::vector<std::string> words;
  std::size_t at;
  std::optional<std::string> language;
  bool expected;
};

// Many rows come in pairs that differ in the next word's first letter: "etc." ends a sentence
// before "The" but not before "and". As the last word, "etc." is no end while "B." is, so a
// missing next word is not treated alike for all kinds. The same text can also change with the
// language: "Sr." before a capital ends a sentence in English but is a title in Spanish.
TEST(SentenceEnds, Table) {
  const std::optional<std::string> en = "en";
  // A digit alone does not start a sentence, so "2020" fails where "3D" passes. The separate words
  // "a." and "m." give the same answers as the single word "p.m.", whereas "J." "R." before a
  // capitalised name is no end. With "es-ES" the Spanish list is not found, so "Sra." is judged by
  // the English rules as a plain word with a period.
  const EndCase cases[] = {
      // Terminal marks decide whatever follows; closing marks are stripped first.
      {{"Hello?", "and"}, 0, en, true},
      {{"done!)", "and"}, 0, en, true},
      {{"\u597D\u3002", "\u6211"}, 0, "zh", true},
      {{"\u201CReally?\u201D", "he"}, 0, en, true},
      {{"(end.)", "The"}, 0, en, true},
      // Titles and closers.
      {{"Mr.", "Smith"}, 0, en, false},
      {{"Sr.", "The"}, 0, en, true},
      {{"Sr.", "and"}, 0, en, false},
      {{"etc.", "The"}, 0, en, true},
      {{"etc.", "and"}, 0, en, false},
      {{"and", "etc."}, 1, en, false},
      // Ellipses.
      {{"wait\u2026", "So"}, 0, en, true},
      {{"wait...", "So"}, 0, en, true},
      {{"wait...", "so"}, 0, en, false},
      {{"so", "wait..."}, 1, en, false},
      {{"so", "wait\u2026"}, 1, en, false},
      // Dotted initialisms.
      {{"U.S.", "The"}, 0, en, false},
      {{"p.m.", "The"}, 0, en, true},
      {{"p.m.", "then"}, 0, en, false},
      {{"non-U.S.", "The"}, 0, en, false},
      {{"at", "p.m."}, 1, en, false},
      {{".m.", "The"}, 0, en, false},
      // Runs of single initials.
      {{"a.", "m.", "Then"}, 1, en, true},
      {{"a.", "m.", "then"}, 1, en, false},
      {{"J.", "R.", "Tolkien"}, 0, en, false},
      {{"J.", "R.", "Tolkien"}, 1, en, false},
      {{"B.", "Then"}, 0, en, true},
      {{"B.", "then"}, 0, en, false},
      {{"plan", "B."}, 1, en, true},
      {{"Jean-P.", "Sartre"}, 0, en, true},
      {{"Jean-P.", "sartre"}, 0, en, false},
      // Numbers and plain words.
      {{"3.", "and"}, 0, en, true},
      {{"over.", "and"}, 0, en, true},
      {{"over", "and"}, 0, en, false},
      {{"end."}, 0, en, true},
      // What counts as the start of a sentence.
      {{"etc.", "\u00BFQu\u00E9"}, 0, en, true},
      {{"etc.", "\u00A1hola"}, 0, en, true},
      {{"etc.", "\u201CThe"}, 0, en, true},
      {{"etc.", "3D"}, 0, en, true},
      {{"etc.", "2020"}, 0, en, false},
      {{"etc.", "\u6211"}, 0, en, false},
      {{"etc.", "(\u00BFQu\u00E9"}, 0, en, true},
      // Words made only of marks have an empty core.
      {{"\u00BB", "The"}, 0, en, false},
      {{"\"", "The"}, 0, en, false},
      {{"", "The"}, 0, en, false},
      // Spanish.
      {{"Sr.", "Garc\u00EDa"}, 0, "es", false},
      {{"EE.", "UU."}, 0, "es", false},
      {{"EE.UU.", "El"}, 0, "es", true},
      {{"EE.UU.", "y"}, 0, "es", false},
      {{"aprox.", "y"}, 0, "es", false},
      {{"D\u00F1a.", "Mar\u00EDa"}, 0, "es", false},
      {{"Dn\u0303a.", "Mar\u00EDa"}, 0, "es", false},  // decomposed ñ is the same title
      // German.
      {{"Dr.", "M\u00FCller"}, 0, "de", false},
      {{"usw.", "Dann"}, 0, "de", true},
      {{"usw.", "und"}, 0, "de", false},
      {{"u.\u00C4.", "Dann"}, 0, "de", true},
      {{"u.\u00C4.", "und"}, 0, "de", false},
      {{"Haus.", "und"}, 0, "de", true},
      // Russian.
      {{"\u043F\u0440\u043E\u0444.", "\u0418\u0432\u0430\u043D\u043E\u0432"}, 0, "ru", false},
      {{"\u0442.\u0434.", "\u041F\u043E\u0442\u043E\u043C"}, 0, "ru", true},
      {{"\u0442.\u0434.", "\u043F\u043E\u0442\u043E\u043C"}, 0, "ru", false},
      {{"\u0434\u043E\u043C.", "\u0438"}, 0, "ru", true},
      // Chinese has no lists: only terminal marks and plain periods.
      {{"Mr.", "Smith"}, 0, "zh", true},
      {{"etc.", "and"}, 0, "zh", true},
      {{"\u597D", "\u6211"}, 0, "zh", false},
      {{"\u597D\uFF01", "\u6211"}, 0, "yue", true},
      // Codes outside the table fall back to English without normalisation.
      {{"Mr.", "Smith"}, 0, std::nullopt, false},
      {{"Mr.", "Smith"}, 0, "en-US", false},
      {{"Mr.", "Smith"}, 0, "xx", false},
      {{"Sra.", "Garc\u00EDa"}, 0, "es-ES", true},
      {{"Sra.", "Garc\u00EDa"}, 0, "es", false},
  };
  for (const auto& c : cases) {
    // Brackets keep word borders visible in a failure message, even for an empty word or one made
    // of marks.
    std::string joined;
    for (const auto& w : c.words) joined += "[" + w + "]";
    EXPECT_EQ(SentenceEnds::ends(c.at, c.words, c.language), c.expected)
        << joined << " at " << c.at << " language " << c.language.value_or("none");
  }
}

// Surrounding marks are stripped before the lookup, but the final period is required: "(Dr.)" is a
// title and "Dr" is not. An abbreviation such as "etc." is known to the rules without being a
// title. The sizes below are fixed on purpose, so adding a language or a mark means changing them
// here too.
TEST(SentenceEnds, TitlesAndRules) {
  EXPECT_TRUE(SentenceEnds::isTitle("Dr.", "en"));
  EXPECT_TRUE(SentenceEnds::isTitle("(Dr.)", "en"));
  EXPECT_FALSE(SentenceEnds::isTitle("Dr", "en"));
  EXPECT_FALSE(SentenceEnds::isTitle("etc.", "en"));
  EXPECT_FALSE(SentenceEnds::isTitle("\"", "en"));
  EXPECT_TRUE(SentenceEnds::isTitle("Sig.ra.", "it"));
  EXPECT_EQ(SentenceEnds::Rules::byLanguage().size(), 9u);
  // Comparing addresses shows that both codes lead to the same rules object, not to equal copies.
  EXPECT_EQ(&SentenceEnds::Rules::forLanguage("EN"), &SentenceEnds::Rules::forLanguage("en"));
  EXPECT_EQ(SentenceEnds::closingMarks().size(), 13u);
  EXPECT_EQ(SentenceEnds::openingMarks().size(), 16u);
}

// Index 2 in a list of two words is the first invalid one, and an empty list has no valid index at
// all. Both throw instead of returning false.
TEST(SentenceEnds, RefusesIndexOutsideList) {
  const std::vector<std::string> words = {"one", "two."};
  EXPECT_THROW(SentenceEnds::ends(2, words, "en"), std::out_of_range);
  EXPECT_THROW(SentenceEnds::ends(0, std::vector<std::string>{}, "en"), std::out_of_range);
}

// Walking back to the start of the run for each of the 20000 initials would take about 200 million
// steps. No word may count as an end: not even the last "A.", although a lone "B." before "Then"
// does, and not "Then", which has no period.
TEST(SentenceEnds, LongRunOfInitialsStaysLinear) {
  std::vector<std::string> words(20000, "A.");
  words.push_back("Then");
  std::size_t endCount = 0;
  for (std::size_t i = 0; i < words.size(); ++i) endCount += SentenceEnds::ends(i, words, "en") ? 1 : 0;
  EXPECT_EQ(endCount, 0u);
}

}  // namespace
}  // namespace dedava
