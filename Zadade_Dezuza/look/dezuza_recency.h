// Short labels for a past moment (a session's last change, an earlier export):
// "just now", a relative phrase ("5 minutes ago", "yesterday", "3 days
// ago"), or, a week or more back, the date with its time. Days are counted
// in the calendar of the time zone passed in; phrases and dates come from
// ICU in the user's locale. Pure functions of their arguments and the
// locale; callable from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace dedava::dezuza {

struct DezuzaRecency {
  DezuzaRecency() = delete;

  using Date = std::chrono::system_clock::time_point;

  // Where words and absolute dates are formatted: an ICU locale identifier
  // ("en_US", "de_DE") and the time zone absolute dates are shown in.
  struct Locale {
    std::string identifier;
    std::string timeZoneID;
    // The user's: ICU's default locale (from the environment) and this
    // computer's time zone.
    static Locale current();
  };

  static constexpr std::string_view justNow = "just now";

  // Calendar days from the start of the date's day to the start of now's
  // day in `timeZoneID` (0 when they cannot be told):
  // - 7 or more: abbreviatedDateTime(date);
  // - 1 to 6: the relative phrase of that many days back, in words where the
  //   locale has them ("yesterday");
  // - 0 or less: "just now" when now is less than 60 s after the date (a
  //   later date included), else the phrase of the largest whole unit
  //   between the two (hours, minutes) in the same calendar.
  static std::string label(Date date, Date now, std::string_view timeZoneID);
  static std::string label(Date date, Date now, std::string_view timeZoneID, const Locale& locale);

  // The abbreviated date with the shortened time ("Jan 5, 2026, 3:04 PM"), in
  // the locale's own calendar and its time zone.
  static std::string abbreviatedDateTime(Date date);
  static std::string abbreviatedDateTime(Date date, const Locale& locale);
};

}  // namespace dedava::dezuza
