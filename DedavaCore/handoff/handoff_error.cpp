/*
 * Builds the errors of the timeline handoff and words their messages for people. Each named
 * factory fills a Fields record with the facts of its kind, and the constructor has describe turn
 * the record into text before storing the facts. The generic slots name, text, first and second
 * change meaning with the kind, so a factory and its case in describe must agree on them. Two
 * errors are equal when their facts are, whatever the wording.
 */
#include "handoff/handoff_error.h"

#include "foundation/format.h"
#include "foundation/utf8_text.h"

#include <cmath>
#include <utility>

namespace dedava::TimelineHandoff {

namespace {

std::string number(double value) { return formatShortestDecimal(value); }

// Opens a message about one cut, so the text added after it has to continue the sentence.
std::string cut(const std::string& name) { return "Cut “" + name + "”"; }

// NaN is unequal even to itself, and FrameRate::snapping can report a measured rate that is NaN.
// Without the second test such an error would not equal its own copy.
bool sameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Shared by the timeline and source messages, so both state the same limit. It is stricter than
// the xmeml rule because the frames field of the timecode has two digits.
const char* const cmx3600RateRule = "it needs a whole-number or NTSC (N×1000/1001) rate below 100 fps.";
const char* const xmemlRateRule = "it needs a whole-number or NTSC (N×1000/1001) rate.";

}  // namespace

// The base class is initialized first, so describe reads the fields while they are still whole;
// only afterwards are the strings and paths moved out. The description is copied from the base's
// text, with the qualified call bypassing any override.
HandoffError::HandoffError(Fields fields)
    : std::runtime_error(describe(fields)),
      kind_(fields.kind),
      name_(std::move(fields.name)),
      text_(std::move(fields.text)),
      first_(fields.first),
      second_(fields.second),
      dropFrame_(fields.dropFrame),
      paths_(std::move(fields.paths)),
      description_(std::runtime_error::what()) {}

std::string HandoffError::describe(const Fields& f) {
  using enum Kind;
  std::string text;
  // No default branch: a kind added without its own case would end up with an empty message.
  switch (f.kind) {
    case notAFileURL: text = "Timeline cuts must reference local files; " + f.text + " is not a file URL."; break;
    case sourceFileMissing:
      text = "The source file is missing from disk: " + f.text +
             ". The NLE timeline references original media, so it cannot be written without it.";
      break;
    case invalidCutRange:
      text = cut(f.name) + " has an invalid range (" + number(f.first) + "–" + number(f.second) + " s).";
      break;
    case cutBeyondSource:
      // Here the first number is the cut's end and the second the source's length, unlike the
      // start and end of the case above.
      text = cut(f.name) + " ends at " + number(f.first) + " s but its source is only " + number(f.second) + " s long.";
      break;
    case unusableFrameRate:
      text = cut(f.name) + " has an unusable measured frame rate (" + number(f.first) +
             "); a timeline cannot be built from it.";
      break;
    case cutHasNoStreams:
      text = cut(f.name) + " has neither a video nor an audio stream — there is nothing to place on a timeline.";
      break;
    case edlUnsupportedFrameRate:
      text = "The timeline runs at " + number(f.first) +
             " fps, which CMX3600 EDL timecode cannot represent: " + cmx3600RateRule;
      break;
    case edlUnsupportedSourceFrameRate:
      text = cut(f.name) + " comes from " + number(f.first) +
             " fps media, whose timecode a CMX3600 EDL cannot represent: " + cmx3600RateRule;
      break;
    case sourceTimecodeRateMismatch:
      // The rate and the drop-frame flag describe the timeline, while the timecode text is the
      // recording's own.
      text = cut(f.name) + " comes from media whose timecode starts at " + f.text + ", which a " + number(f.first) +
             " fps " + (f.dropFrame ? "drop-frame" : "non-drop-frame") +
             " timeline cannot address. A source with a start timecode must share the timeline's frame rate and "
             "drop-frame counting.";
      break;
    case edlTimecodePastMidnight:
      text = cut(f.name) + " has an EDL event starting at " + f.text +
             " that would run past 23:59:59:FF, which CMX3600 timecode cannot express.";
      break;
    case edlAmbiguousClipName:
      // The name in this case is the file name the recordings share, not a cut's display name.
      text = "Recordings at " + joined(f.paths, ", ") + " share the file name “" + f.name +
             "”, and an EDL names media only by file name, so an editor would link them all to one file. To get an "
             "EDL, rename all but one in the file manager and reopen the session.";
      break;
    case edlClipNameHasControlCharacter:
      text = cut(f.name) +
             " comes from a recording whose file name holds a line break or another control character, which would "
             "break the lines of a CMX3600 EDL. To get an EDL, rename the recording in the file manager and reopen "
             "the session.";
      break;
    case xmemlUnsupportedFrameRate:
      text = "The timeline runs at " + number(f.first) +
             " fps, which Premiere's XML (FCP7 xmeml) cannot express: " + xmemlRateRule;
      break;
    case xmemlUnsupportedSourceFrameRate:
      text = cut(f.name) + " comes from " + number(f.first) +
             " fps media, which Premiere's XML (FCP7 xmeml) cannot express: " + xmemlRateRule;
      break;
    case xmemlAudioChannelsUnknown:
      // Quotes the name by hand because it falls in the middle of the sentence, where the helper's
      // capital letter would not fit.
      text = "ffprobe reported no audio channel count for the recording behind cut “" + f.name +
             "”, so Premiere's XML cannot lay out its audio tracks.";
      break;
    case textNotRepresentableInXML:
      text = "“" + f.text +
             "” contains a control character that XML cannot carry, so no timeline file could be written. Rename "
             "the clip or recording and export again.";
      break;
    case emptyTimeline: text = "The timeline has no cuts — nothing to hand off."; break;
  }
  // File names and paths may hold arbitrary bytes, so the finished message is cleaned once here
  // for every kind. The stored name, text and paths keep their original bytes.
  return replacingInvalidUtf8(text);
}

bool HandoffError::operator==(const HandoffError& other) const {
  // The description is not compared, since it follows from these fields.
  return kind_ == other.kind_ && name_ == other.name_ && text_ == other.text_ && sameNumber(first_, other.first_) &&
         sameNumber(second_, other.second_) && dropFrame_ == other.dropFrame_ && paths_ == other.paths_;
}

HandoffError HandoffError::notAFileURL(std::string url) {
  // Only the slots a kind uses are named; the others keep their defaults. Designated initializers
  // must follow the order in which Fields declares its members.
  return HandoffError({.kind = Kind::notAFileURL, .text = std::move(url)});
}
HandoffError HandoffError::sourceFileMissing(std::string path) {
  return HandoffError({.kind = Kind::sourceFileMissing, .text = std::move(path)});
}
HandoffError HandoffError::invalidCutRange(std::string name, double start, double end) {
  return HandoffError({.kind = Kind::invalidCutRange, .name = std::move(name), .first = start, .second = end});
}
HandoffError HandoffError::cutBeyondSource(std::string name, double end, double sourceDuration) {
  return HandoffError({.kind = Kind::cutBeyondSource, .name = std::move(name), .first = end, .second = sourceDuration});
}
// Also thrown by sourceStartFrames when a start timecode overflows the frame count; the number is
// then the timeline's rate, not a measured one.
HandoffError HandoffError::unusableFrameRate(std::string name, double measured) {
  return HandoffError({.kind = Kind::unusableFrameRate, .name = std::move(name), .first = measured});
}
HandoffError HandoffError::cutHasNoStreams(std::string name) {
  return HandoffError({.kind = Kind::cutHasNoStreams, .name = std::move(name)});
}
// Takes no name because the fault lies with the timeline as a whole; the source variant below
// names the cut.
HandoffError HandoffError::edlUnsupportedFrameRate(double fps) {
  return HandoffError({.kind = Kind::edlUnsupportedFrameRate, .first = fps});
}
HandoffError HandoffError::edlUnsupportedSourceFrameRate(std::string name, double fps) {
  return HandoffError({.kind = Kind::edlUnsupportedSourceFrameRate, .name = std::move(name), .first = fps});
}
HandoffError HandoffError::sourceTimecodeRateMismatch(std::string name, std::string timecode, double timelineFPS,
                                                      bool timelineDropFrame) {
  return HandoffError({.kind = Kind::sourceTimecodeRateMismatch,
                       .name = std::move(name),
                       .text = std::move(timecode),
                       .first = timelineFPS,
                       .dropFrame = timelineDropFrame});
}
HandoffError HandoffError::edlTimecodePastMidnight(std::string name, std::string timecode) {
  return HandoffError({.kind = Kind::edlTimecodePastMidnight, .name = std::move(name), .text = std::move(timecode)});
}
// Pass every path that shares the name, since the message lists them all. Equality compares the
// lists in order.
HandoffError HandoffError::edlAmbiguousClipName(std::string name, std::vector<std::string> paths) {
  return HandoffError({.kind = Kind::edlAmbiguousClipName, .name = std::move(name), .paths = std::move(paths)});
}
HandoffError HandoffError::edlClipNameHasControlCharacter(std::string name) {
  return HandoffError({.kind = Kind::edlClipNameHasControlCharacter, .name = std::move(name)});
}
HandoffError HandoffError::xmemlUnsupportedFrameRate(double fps) {
  return HandoffError({.kind = Kind::xmemlUnsupportedFrameRate, .first = fps});
}
HandoffError HandoffError::xmemlUnsupportedSourceFrameRate(std::string name, double fps) {
  return HandoffError({.kind = Kind::xmemlUnsupportedSourceFrameRate, .name = std::move(name), .first = fps});
}
HandoffError HandoffError::xmemlAudioChannelsUnknown(std::string name) {
  return HandoffError({.kind = Kind::xmemlAudioChannelsUnknown, .name = std::move(name)});
}
// Takes the offending text itself, so the reader can recognize which name to change.
HandoffError HandoffError::textNotRepresentableInXML(std::string text) {
  return HandoffError({.kind = Kind::textNotRepresentableInXML, .text = std::move(text)});
}
HandoffError HandoffError::emptyTimeline() { return HandoffError({.kind = Kind::emptyTimeline}); }

}  // namespace dedava::TimelineHandoff
