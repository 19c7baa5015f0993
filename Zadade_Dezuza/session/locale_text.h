// Texts that follow the user's locale: money amounts and times of day. The
// locale is looked up at every call, so a change of the process locale (or
// of the locale environment) shows at the next text: the C library's
// category when the process set one, else LC_ALL, the category's variable
// and LANG in that order, else English (United States).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace dedava::dezuza {

struct DezuzaLocaleText {
  DezuzaLocaleText() = delete;

  // The amount as a currency of the ISO 4217 code, with exactly
  // `fractionDigits` decimals ("$12.50", "12,50 $").
  static std::string currency(double amount, std::string_view isoCode, int fractionDigits);

  // The time of day alone, in the local time zone and the locale's short
  // time style ("3:07 PM" in English, with the narrow no-break space ICU
  // writes before the day period; "15:07" in German).
  static std::string shortTimeOfDay(std::chrono::system_clock::time_point when);

  // The ICU locale ID the texts of `category` (LC_MONETARY, LC_TIME) use now.
  static std::string localeID(int category);
};

}  // namespace dedava::dezuza
