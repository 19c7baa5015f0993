/*
 * Checks the editor's key handling and transport limits as plain functions of their arguments,
 * mostly from tables of input and expected result. A key code is first turned into an editor key,
 * if it is one, and that key with its modifiers then gives an action or none; the limits on the in
 * point and on setting boundaries are tested separately.
 */
#include "shell/dezuza_editor_key_router.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dedava::dezuza {
namespace {

using A = DezuzaEditorKeyAction;
using Key = DezuzaEditorKey;
using Action = std::optional<A>;

// Comparing descriptions keeps an action's argument in the check, as in "stepFrame(-1)", and makes
// a failure readable.
std::string text(const Action& action) { return action ? action->description() : "none"; }

TEST(DezuzaEditorKeyRouter, EveryKeyWithEachModifier) {
  struct Row {
    Key key;
    Action plain;
    // Empty where shift turns the key off instead of giving it a second action.
    Action shifted;
  };
  const Row rows[] = {
      {Key::space, A::playPause(), std::nullopt},
      {Key::j, A::shuttleReverse(), std::nullopt},
      {Key::k, A::pause(), std::nullopt},
      {Key::l, A::shuttleForward(), std::nullopt},
      {Key::i, A::setIn(), A::seekToIn()},
      {Key::o, A::setOut(), A::seekToOut()},
      {Key::leftArrow, A::stepFrame(-1), A::jumpSeconds(-1)},
      {Key::rightArrow, A::stepFrame(1), A::jumpSeconds(1)},
  };
  for (const auto& row : rows) {
    // The keypad flag must change nothing, so each row runs with and without it.
    for (bool keypad : {false, true}) {
      SCOPED_TRACE(text(row.plain) + (keypad ? " on the keypad" : ""));
      const DezuzaKeyModifiers none{.keypad = keypad};
      EXPECT_EQ(text(DezuzaEditorKeyRouter::action(row.key, none, false)), text(row.plain));
      EXPECT_EQ(text(DezuzaEditorKeyRouter::action(row.key, {.shift = true, .keypad = keypad}, false)),
                text(row.shifted));
      // Control, alt or meta blocks the key even when shift is held too, including the keys that
      // have a shifted action.
      for (const DezuzaKeyModifiers blocking :
           {DezuzaKeyModifiers{.control = true}, DezuzaKeyModifiers{.alt = true}, DezuzaKeyModifiers{.meta = true},
            DezuzaKeyModifiers{.shift = true, .control = true}, DezuzaKeyModifiers{.shift = true, .alt = true},
            DezuzaKeyModifiers{.shift = true, .meta = true}}) {
        DezuzaKeyModifiers modifiers = blocking;
        modifiers.keypad = keypad;
        EXPECT_EQ(DezuzaEditorKeyRouter::action(row.key, modifiers, false), std::nullopt);
      }
      // With the last argument true, even an unmodified key gives no action.
      EXPECT_EQ(DezuzaEditorKeyRouter::action(row.key, none, true), std::nullopt);
    }
  }
  EXPECT_EQ(DezuzaEditorKeyRouter::action(std::nullopt, {}, false), std::nullopt);
}

TEST(DezuzaEditorKeyRouter, PhysicalKeysByTheirXkbCodes) {
  // On Linux an XKB key code is the kernel's code plus 8: space is 57 there and 65 here, J is 36
  // and 44.
  const std::pair<std::uint32_t, Key> codes[] = {{65, Key::space},      {44, Key::j},          {45, Key::k},
                                                 {46, Key::l},          {31, Key::i},          {32, Key::o},
                                                 {113, Key::leftArrow}, {114, Key::rightArrow}};
  for (const auto& [code, key] : codes) EXPECT_EQ(DezuzaEditorKeyRouter::keyFromXkbKeyCode(code), key) << code;
  // Letters of other positions (A, Q), Return, the keypad's arrows and 0 are no editor keys.
  for (std::uint32_t other : {38u, 24u, 36u, 83u, 85u, 0u}) {
    EXPECT_EQ(DezuzaEditorKeyRouter::keyFromXkbKeyCode(other), std::nullopt) << other;
  }
}

TEST(DezuzaEditorTransportMath, SettingInKeepsATenthOfASecondBeforeTheCappedOut) {
  struct Row {
    double proposed, out, duration, expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The limit is the smaller of out and duration, less 0.1, and never under 0: for {5, 20, 4} out
  // is capped to 4, so 5 becomes 3.9; for {5, 0.05, 10} the limit would be -0.05, so the result is
  // 0. A NaN proposal also gives 0.
  const Row rows[] = {
      {5, 3, 10, 2.9}, {-2, 3, 10, 0}, {5, 20, 4, 3.9}, {5, 0.05, 10, 0}, {5, 3, -1, 0}, {1, 3, 10, 1}, {nan, 3, 10, 0},
  };
  for (const auto& row : rows) {
    EXPECT_NEAR(DezuzaEditorTransportMath::settingIn(row.proposed, row.out, row.duration), row.expected, 1e-12)
        << row.proposed << " " << row.out << " " << row.duration;
  }
}

TEST(DezuzaEditorTransportMath, BoundariesFromThePlayheadOnlyOnTheClipsOwnRecording) {
  const std::filesystem::path talk = "/r/talk.mov";
  // True needs all three: no error, both paths present, and the two equal. Each line below breaks
  // one of these.
  EXPECT_TRUE(DezuzaEditorTransportMath::canSetBoundaryFromPlayhead(std::nullopt, talk, talk));
  EXPECT_FALSE(DezuzaEditorTransportMath::canSetBoundaryFromPlayhead("decode error", talk, talk));
  EXPECT_FALSE(DezuzaEditorTransportMath::canSetBoundaryFromPlayhead(std::nullopt, std::nullopt, talk));
  EXPECT_FALSE(DezuzaEditorTransportMath::canSetBoundaryFromPlayhead(std::nullopt, talk, std::nullopt));
  EXPECT_FALSE(DezuzaEditorTransportMath::canSetBoundaryFromPlayhead(std::nullopt, talk, "/r/other.mov"));
}

}  // namespace
}  // namespace dedava::dezuza
