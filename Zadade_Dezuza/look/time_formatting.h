// The one place where times become text: a clip's length, a range in a
// recording, the player clock, trim boundaries, transcript positions and the
// spoken length read to assistive tools. Seconds come in as doubles; every
// text is locale-free. Pure functions, callable from any thread.
#pragma once

#include <string>

namespace dedava::dezuza {

struct TimeFormatting {
  TimeFormatting() = delete;

  // The floored start and end clock texts joined by an en dash: 65.2 and
  // 130.9 give "1:05–2:10". A position is floored after adding 0.001 (so
  // 4.9995 counts as 5); a negative one counts as 0, a non-finite one as 0.
  static std::string range(double startSeconds, double endSeconds);

  // A duration: from one second on the rounded clock text ("1:00" for 59.5),
  // below it tenths ("0.9 s" for 0.96, never "1.0 s"). Negative and non-finite
  // durations count as 0 ("0.0 s").
  static std::string length(double durationSeconds);

  // The player clock, elapsed " / " length ("0:12 / 0:45"); within 0.05 s of
  // the end, past it or not finite, the elapsed side shows the length too.
  static std::string clipClock(double elapsedSeconds, double lengthSeconds);

  // "mm:ss.mmm" under an hour, "h:mm:ss.mmm" from one on, rounded to the
  // millisecond (3599.9995 gives "1:00:00.000"); negative and NaN count as 0.
  // A position whose millisecond count passes 64 bits (infinity included)
  // gives the em dash "—".
  static std::string millisecondTimestamp(double positionSeconds);

  // "m:ss.t" under an hour, "h:mm:ss.t" from one on, the tenths floored
  // ("0:00.3" for 0.3). Non-finite positions and those from 9.223372036854776e17
  // on give the em dash "—"; negative ones count as 0.
  static std::string preciseTimestamp(double positionSeconds);

  // Words for assistive tools: "2 hours 2 minutes 2 seconds", "1 minute",
  // "0.5 seconds". Negative and non-finite durations count as 0. Every finite
  // duration has its text (the hours of 1e300 seconds are written out).
  static std::string spokenLength(double durationSeconds);

  // The text of a time outside a timestamp's domain.
  static constexpr const char* outsideDomain = "\u2014";
};

}  // namespace dedava::dezuza
