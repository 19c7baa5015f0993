// Output guards: script guard, the generated letter-and-mark table, the loop
// period and the loop guard.
#include "speechlm/guards.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace guards = murmo_speech::speechlm::guards;

TEST(ScriptGuardTest, LatinScriptLanguages) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"fil", true},  {"FIL", true},   {"en_US", true}, {"pt-BR", true}, {"EN_us", true}, {"vi", true},
      {"en-us-x", false}, {"sr-Latn-RS", false}, {"-en", false}, {"", false}, {"ja", false}, {"zh", false},
      {"eng", false}, {"en ", false},
  };
  for (const auto& [code, latin] : cases) EXPECT_EQ(guards::latin_script_language(code), latin) << code;
  EXPECT_FALSE(guards::script_guard("de", true));
  EXPECT_TRUE(guards::script_guard("de", false));
  EXPECT_FALSE(guards::script_guard("ru", false));
}

TEST(ScriptGuardTest, LatinScriptTexts) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"Gr\xC3\xBC\xC3\x9F" "e", true},          // Grüße, precomposed
      {"e\xCC\x81", false},                       // e + U+0301 combining acute
      {"12 345, ... !? - ()", true},
      {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", false},  // привет
      {"abc\xC3", false},                         // cut off at the end
      {"\xC7\x85", true},                         // U+01C5
      {"\xEF\xBF\xBD", false},                    // U+FFFD itself
      {"\xC0\xAF", false},                        // overlong
      {"\xED\xA0\x80", false},                    // surrogate
      {"\xF4\x90\x80\x80", false},                // above U+10FFFF
      {"\xF0\x9F\x98\x80 ok", true},              // emoji is neutral
      {"\xE3\x81\x82", false},                    // Hiragana
      {"\xEF\xAC\x81", true},                     // U+FB01 ligature
  };
  for (const auto& [text, latin] : cases) EXPECT_EQ(guards::is_latin_script(text), latin) << testing::PrintToString(text);
}

TEST(ScriptGuardTest, GeneratedTableHas724SortedDisjointRanges) {
  std::size_t count = 0;
  const guards::CodePointRange* ranges = guards::letter_mark_ranges(&count);
  ASSERT_EQ(count, 724u);
  EXPECT_EQ(ranges[0].first, 0x41u);
  EXPECT_EQ(ranges[0].last, 0x5Au);
  EXPECT_EQ(ranges[count - 1].first, 0xE0100u);
  EXPECT_EQ(ranges[count - 1].last, 0xE01EFu);
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_LE(ranges[i].first, ranges[i].last) << i;
    if (i > 0) {
      EXPECT_GT(ranges[i].first, ranges[i - 1].last + 1) << i;  // merged: never adjacent
    }
  }
}

std::vector<int> repeat(const std::vector<int>& group, std::size_t times, std::vector<int> prefix = {}) {
  for (std::size_t i = 0; i < times; ++i) prefix.insert(prefix.end(), group.begin(), group.end());
  return prefix;
}

TEST(LoopPeriodTest, Periods) {
  const std::vector<int> fourteen = repeat({7}, 14);
  EXPECT_EQ(guards::loop_period(fourteen, 14), 0u);
  EXPECT_EQ(guards::loop_period(repeat({7}, 32), 32), 1u);
  EXPECT_EQ(guards::loop_period(repeat({7}, 31), 31), 0u);
  EXPECT_EQ(guards::loop_period(repeat({1, 2}, 16), 32), 2u);
  // One 4-token group four times, after tokens that do not continue it.
  EXPECT_EQ(guards::loop_period(repeat({1, 2, 3, 4}, 4, {9, 8, 7, 6, 5}), 21), 4u);
  EXPECT_EQ(guards::loop_period(repeat({1, 2, 3, 4}, 3, {9, 8, 7, 6, 5}), 17), 0u);
  // 24 tokens of period 6 that also have period 3: 6 does not count, and 3
  // needs 32 tokens.
  const std::vector<int> period_three = repeat({1, 2, 3}, 8, {50, 51, 52, 53, 54, 55, 56, 57});
  EXPECT_EQ(guards::loop_period(period_three, period_three.size()), 0u);
  EXPECT_EQ(guards::loop_period(repeat({1, 2, 3}, 11), 33), 3u);
  // Period 20 needs its last 80 tokens.
  std::vector<int> cycle;
  for (int i = 0; i < 20; ++i) cycle.push_back(100 + i);
  EXPECT_EQ(guards::loop_period(repeat(cycle, 4), 80), 20u);
  EXPECT_EQ(guards::loop_period(repeat(cycle, 4), 79), 0u);
  // Only the first `end` tokens count.
  std::vector<int> tail = repeat({7}, 32);
  tail.push_back(8);
  EXPECT_EQ(guards::loop_period(tail, 32), 1u);
  EXPECT_EQ(guards::loop_period(tail, 33), 0u);
}

TEST(LoopGuardTest, TwentyTokenCycleFiresThroughThePeriodicCheck) {
  // Checks run on histories of 15, 19, 23, ... tokens; period 20 is first
  // visible with 80 tokens, so the check of 83 tokens fires, reported by the
  // 84th push. The window replay would need 271 tokens.
  guards::LoopGuard guard;
  std::size_t first_fired = 0;
  for (std::size_t push = 1; push <= 300; ++push) {
    const bool fired = guard.push(static_cast<int>(100 + (push - 1) % 20));
    if (fired && first_fired == 0) first_fired = push;
    if (first_fired != 0) {
      EXPECT_TRUE(fired) << push;
    }
  }
  EXPECT_EQ(first_fired, 84u);
  EXPECT_EQ(guard.period_mark, 83u);  // latched: no check after firing
  EXPECT_LT(guard.flags.size(), 256u);

  guard.reset();
  EXPECT_FALSE(guard.fired);
  EXPECT_TRUE(guard.tokens.empty());
  EXPECT_TRUE(guard.hashes.empty());
  EXPECT_TRUE(guard.seen.empty());
  EXPECT_EQ(guard.seen.max_load_factor(), 1.0f);
  EXPECT_EQ(guard.replayed, 0u);
  EXPECT_EQ(guard.repeats, 0);
  EXPECT_FALSE(guard.push(100));
}

TEST(LoopGuardTest, LongRepeatsWithoutShortPeriodFireThroughTheReplay) {
  // A block of 100 distinct tokens, repeated. Windows ending at 115 or later
  // repeat earlier ones; the last 256 windows reach 231 repeats at position
  // 345, seen by the check of 346 tokens, reported by push 347.
  guards::LoopGuard guard;
  std::size_t first_fired = 0;
  for (std::size_t push = 1; push <= 400 && first_fired == 0; ++push) {
    if (guard.push(static_cast<int>(1000 + (push - 1) % 100))) first_fired = push;
  }
  EXPECT_EQ(first_fired, 347u);
  EXPECT_EQ(guard.repeats, 231);
  EXPECT_EQ(guard.flags.size(), 256u);
}

TEST(LoopGuardTest, VariedOutputNeverFires) {
  guards::LoopGuard guard;
  std::uint32_t state = 12345;
  for (int i = 0; i < 2000; ++i) {
    state = state * 1664525u + 1013904223u;
    ASSERT_FALSE(guard.push(static_cast<int>(state >> 8))) << i;
  }
  EXPECT_EQ(guard.hashes.size(), guard.replayed);
}

}  // namespace
