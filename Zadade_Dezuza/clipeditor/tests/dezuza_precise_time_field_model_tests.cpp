// The precise time field's model: reading typed times (also under a locale
// that writes decimal commas), accepting, clamping and refusing them, and
// committing once on Return (after the key's event) or on leaving the field.
#include "clipeditor/dezuza_precise_time_field_model.h"

#include "async/loop_executors.h"

#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza {

namespace {

// An empty `expected` means the text must be refused.
struct ParseCase {
  const char* typed;
  std::optional<double> expected;
};

// The first piece may be large or fractional, later ones must stay below 60: "90:00" is 90 * 60 =
// 5400 and "1.5:30" is 90 + 30 = 120, but "1:60" is refused. Three pieces are the limit, read as
// hours, minutes and seconds: "1:02:03" is 3600 + 120 + 3 = 3723.
const ParseCase kParseCases[] = {
    {"83.4", 83.4},
    {"1:23.4", 83.4},
    {"01:23.400", 83.4},
    {"1:02:03", 3723},
    {"90:00", 5400},
    {"1:5", 65},
    {"1.5:30", 120},
    {"1:60", std::nullopt},
    {"1:2:3:4", std::nullopt},
    {"-5", std::nullopt},
    {"abc", std::nullopt},
    {"", std::nullopt},
    // Empty pieces between colons drop out.
    {"1::23", 83},
    {":30", 30},
    {"5:", 5},
    {":", std::nullopt},
    // Blanks and line breaks at the ends go; inside a piece they refuse.
    {"  83.4 \n", 83.4},
    {"\u00A083.4", 83.4},
    {"1: 23", std::nullopt},
    {"1,5", std::nullopt},
    {"1e1", 10},
    {"+5", 5},
    {"inf", std::nullopt},
    {"nan", std::nullopt},
    {"0x10", std::nullopt},
    {"1:59.999", 119.999},
    {"1:00:00", 3600},
};

// Shared by both locale tests, so the two can't drift apart. It returns void because GoogleTest's
// fatal assertions need that.
void expectParseTable() {
  for (const ParseCase& c : kParseCases) {
    const auto parsed = DezuzaPreciseTimeFieldModel::parse(c.typed);
    if (!c.expected) {
      EXPECT_EQ(parsed, std::nullopt) << '"' << c.typed << '"';
    } else {
      // Fatal, since the next line dereferences the result. A row refused by mistake therefore
      // ends the loop and leaves the later rows unchecked.
      ASSERT_TRUE(parsed) << '"' << c.typed << '"';
      EXPECT_DOUBLE_EQ(*parsed, *c.expected) << '"' << c.typed << '"';
    }
  }
}

TEST(PreciseTimeFieldModel, ParsesMinutesSecondsHoursAndPlainSeconds) { expectParseTable(); }

TEST(PreciseTimeFieldModel, ParsesTheSameUnderAGermanLocale) {
  // `setlocale` changes the whole process. Under this locale the C library's number functions read
  // and write a decimal comma, yet "83.4" must still parse, "1,5" must still be refused, and the
  // display must keep its point.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
      << "the German locale is missing: install the locales package and generate de_DE.UTF-8";
  expectParseTable();
  EXPECT_EQ(DezuzaPreciseTimeFieldModel::displayForm(83.4), "01:23.400");
  // Back to the locale a C program starts in; otherwise tests run later in the same process would
  // inherit the German one.
  std::setlocale(LC_ALL, "C");
}

// A field on the UI executor, committing into a list.
struct Field {
  // The commit callback captures this Field, so a Field must not be copied or moved. `appear` runs
  // before any typing, as part of the set-up.
  Field(double value, DezuzaTimeRange range)
      : model(
            "Clip starts at", value, range, [this](double t) { commits.push_back(t); }, executor) {
    model.appear();
  }
  // Typing then Return; the focus loss Return causes arrives meanwhile.
  void typeAndReturn(const std::string& text) {
    model.setText(text);
    // The focus loss is delivered from within `submit`, so two paths could commit the same text.
    // The tests check that this yields one commit, and that it comes later.
    model.submit([this] { model.focusLost(); });
  }
  // No Return here, so the commit has to come from `focusLost` itself, without the executor.
  void typeAndLeave(const std::string& text) {
    model.setText(text);
    model.focusLost();
  }

  // Declared before `model`, so both the executor and the list exist when the model is built and
  // are still there when it is destroyed.
  ManualMainExecutor executor;
  std::vector<double> commits;
  DezuzaPreciseTimeFieldModel model;
};

TEST(PreciseTimeFieldModel, ReturnCommitsOnceAfterTheEventAndShowsTheTime) {
  Field field(10, {0, 600});
  EXPECT_EQ(field.model.title(), "Clip starts at time");
  EXPECT_EQ(field.model.text(), "00:10.000");
  field.typeAndReturn("1:23.4");
  EXPECT_TRUE(field.commits.empty()) << "not inside the key's event";
  // The text is already rewritten in display form although the commit still waits in the executor.
  EXPECT_EQ(field.model.text(), "01:23.400");
  field.executor.runUntilIdle();
  EXPECT_EQ(field.commits, std::vector<double>{83.4});
  // Stands in for the caller applying the commit. The value now equals the shown text, so the
  // focus loss below finds no edit.
  field.model.setInputs(83.4, {0, 600});
  EXPECT_EQ(field.model.text(), "01:23.400");
  field.model.focusLost();
  field.executor.runUntilIdle();
  EXPECT_EQ(field.commits.size(), 1u) << "a later focus loss with the shown value commits nothing";
}

TEST(PreciseTimeFieldModel, LeavingCommitsAnEditAtOnceAndNothingOtherwise) {
  Field field(10, {0, 600});
  field.model.focusLost();
  EXPECT_TRUE(field.commits.empty()) << "untouched";
  field.typeAndLeave("2:00");
  EXPECT_EQ(field.commits, std::vector<double>{120});
  // Draining the executor proves that leaving did not also queue a second commit.
  field.executor.runUntilIdle();
  EXPECT_EQ(field.commits.size(), 1u);
}

// 10.0004 is 0.4 ms past the bound, within the tolerance, and commits exactly 10. 10.001 is a full
// millisecond past it and is refused.
TEST(PreciseTimeFieldModel, TimesWithinHalfAMillisecondOfTheRangeTakeTheBound) {
  Field field(5, {0, 10});
  field.typeAndLeave("10.0004");
  EXPECT_EQ(field.commits, std::vector<double>{10});
  EXPECT_EQ(field.model.text(), "00:10.000");

  struct Case {
    const char* typed;
    DezuzaTimeRange range;
    const char* refusal;
  } refused[] = {
      {"10.001", {0, 10}, "Type a time between 00:00.000 and 00:10.000."},
      {"2", {2.5, 10}, "Type a time between 00:02.500 and 00:10.000."},
      {"1:75", {0, 10}, "\u201C1:75\u201D isn\u2019t a time. Type one like 1:23.4."},
  };
  for (const Case& c : refused) {
    Field other(5, c.range);
    other.typeAndReturn(c.typed);
    other.executor.runUntilIdle();
    EXPECT_TRUE(other.commits.empty()) << c.typed;
    EXPECT_EQ(other.model.shownRefusal(), c.refusal) << c.typed;
    EXPECT_EQ(other.model.text(), "00:05.000") << "the text returns to the current time";
  }
}

TEST(PreciseTimeFieldModel, ARefusalHidesWhileTheRangeDiffersAndGoesWithANewValue) {
  Field field(5, {0, 10});
  field.typeAndLeave("20");
  ASSERT_EQ(field.model.shownRefusal(), "Type a time between 00:00.000 and 00:10.000.");
  // A refusal belongs to the value and range it was given for. With another range it is hidden but
  // kept, so the first range brings it back; a changed value, 5 to 6 below, drops it for good.
  field.model.setInputs(5, {0, 12});  // the other edge moved
  EXPECT_EQ(field.model.shownRefusal(), std::nullopt);
  field.model.setInputs(5, {0, 10});
  EXPECT_EQ(field.model.shownRefusal(), "Type a time between 00:00.000 and 00:10.000.") << "hidden, not cleared";
  field.model.setInputs(6, {0, 10});
  EXPECT_EQ(field.model.shownRefusal(), std::nullopt);
  EXPECT_EQ(field.model.text(), "00:06.000");
  // This leaves a fresh refusal, so the accepted 7 has something to clear.
  field.typeAndLeave("abc");
  field.typeAndLeave("7");
  EXPECT_EQ(field.model.shownRefusal(), std::nullopt) << "an accepted entry clears it";
}

TEST(PreciseTimeFieldModel, AnHourShowsWithHoursAndReadsBack) {
  Field field(3600, {0, 7200});
  EXPECT_EQ(field.model.text(), "1:00:00.000");
  // What the field shows must also be readable as input, or leaving a long time untouched could
  // turn into a refusal.
  EXPECT_DOUBLE_EQ(*DezuzaPreciseTimeFieldModel::parse(field.model.text()), 3600);
  // 3723.45 is one hour, two minutes and 3.45 seconds; minutes and seconds are padded to two
  // digits, hours are not.
  EXPECT_EQ(DezuzaPreciseTimeFieldModel::displayForm(3723.45), "1:02:03.450");
}

}  // namespace
}  // namespace dedava::dezuza
