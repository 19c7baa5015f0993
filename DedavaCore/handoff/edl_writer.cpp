// CMX3600 edit decision lists: one event per cut, naming its recording only by
// file name, with source and record timecodes.
#include "handoff/timeline_writers.h"

#include "foundation/file_url.h"
#include "foundation/format.h"
#include "foundation/unicode_text.h"
#include "foundation/utf8_text.h"
#include "handoff/frame_arithmetic.h"

#include <unicode/locid.h>

#include <map>
#include <system_error>

namespace dedava::TimelineHandoff {

namespace {

// Names that differ only in case or in Unicode composition are one name to
// an editor matching files on another system.
std::string foldedName(const std::string& name) {
  // ICU would replace malformed bytes, which could make different names look alike, so such a name
  // is compared byte for byte.
  if (!isValidUtf8(name)) return name;
  icu::UnicodeString folded = unicode_text::nfc(name);
  // The root locale keeps the result independent of the machine's language; under Turkish rules,
  // for one, "I" would not become "i".
  folded.toLower(icu::Locale::getRoot());
  return unicode_text::utf8(folded);
}

// The file itself: links resolved, so one recording reached two ways is one.
std::string fileIdentity(const std::filesystem::path& url) {
  std::error_code error;
  // canonical needs the file to exist. For a missing file weakly_canonical resolves the part of
  // the path that does exist, and failing that the path is taken as given. The error_code forms
  // keep a lookup failure from throwing.
  std::filesystem::path resolved = std::filesystem::canonical(url, error);
  if (error) resolved = std::filesystem::weakly_canonical(url, error);
  if (error) resolved = url;
  return resolved.lexically_normal().native();
}

// C0 controls, DEL and the C1 controls (C2 80 to C2 9F in UTF-8).
bool holdsControlCharacter(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

// Counts bytes, which equals columns for the ASCII fields passed here. Longer text is returned
// uncut.
std::string paddedRight(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// One day of frames at the rate, as CMX3600 timecode counts them.
std::int64_t dayFrames(const FrameRate& rate, std::int64_t nominal) {
  std::int64_t frames = nominal * 86400;
  // Drop-frame skips 2 numbers at nominal 30, or 4 at 60, in every minute except each tenth. A day
  // has 24 * 54 = 1296 such minutes, hence 2592 or 5184. At 30 that leaves 2,592,000 - 2,592 =
  // 2,589,408 frames.
  if (rate.isDropFrame()) frames -= nominal == 30 ? 2592 : 5184;
  return frames;
}

// The nominal rate an EDL can count in, or nothing.
std::optional<std::int64_t> edlNominal(const FrameRate& rate) {
  auto timebase = rate.timebase();
  // The frame field of a timecode has two digits, so a nominal rate of 100 or more does not fit.
  if (!timebase || timebase->nominal >= 100) return std::nullopt;
  return timebase->nominal;
}

// A line break in the title would start a new line of the list, so each one becomes a space.
std::string titleText(std::string name) {
  for (char& c : name) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return name;
}

struct EventTimes {
  std::string sourceIn, sourceOut, recordIn, recordOut;
  // The record out point as a frame count, so edl can begin the next event there without parsing a
  // timecode.
  std::int64_t recordEnd = 0;
};

EventTimes eventTimes(const Cut& cut, const FrameRate& timeline, std::int64_t timelineNominal,
                      std::int64_t recordStart) {
  // Source timecodes count in the recording's own rate and record timecodes in the timeline's. A
  // cut without video has no frame grid of its own and uses the timeline's rate for both.
  const FrameRate source = cut.video ? gridRate(cut) : timeline;
  const auto sourceNominal = edlNominal(source);
  if (!sourceNominal) throw HandoffError::edlUnsupportedSourceFrameRate(cut.displayName, source.fps());
  const std::int64_t recordLength = span(cut, timeline).length;
  const FrameSpan sourceSpan = span(cut, source);
  const std::int64_t offset = sourceStartFrames(cut, timeline);
  const std::int64_t sourceDay = dayFrames(source, *sourceNominal);
  // An offset large enough to overflow the sum is reported as an invalid range instead of wrapping
  // round.
  auto shifted = detail::checkedSum(sourceSpan.start, offset);
  if (!shifted) throw HandoffError::invalidCutRange(cut.displayName, cut.startSeconds, cut.endSeconds);
  // Source timecode that has run past midnight starts again from zero: at 25 fps a day is
  // 2,160,000 frames, so frame 2,160,010 becomes 10.
  const std::int64_t sourceIn = *shifted % sourceDay;
  const std::int64_t sourceOut = sourceIn + sourceSpan.length;
  // The in point may wrap but the event may not cross midnight, since its out point would then
  // read earlier than its in point. Ending exactly at midnight is refused too.
  if (sourceOut >= sourceDay) throw HandoffError::edlTimecodePastMidnight(cut.displayName, timecode(sourceIn, source));
  const std::int64_t recordOut = recordStart + recordLength;
  if (recordOut >= dayFrames(timeline, timelineNominal)) {
    throw HandoffError::edlTimecodePastMidnight(cut.displayName, timecode(recordStart, timeline));
  }
  return EventTimes{timecode(sourceIn, source), timecode(sourceOut, source), timecode(recordStart, timeline),
                    timecode(recordOut, timeline), recordOut};
}

// Tells what the EDL format cannot express from errors in the timeline itself. edlUnlessLimited
// turns just these kinds into a left-out result, so a new EDL limit must be added here.
bool isEDLLimit(HandoffError::Kind kind) {
  using enum HandoffError::Kind;
  return kind == edlUnsupportedFrameRate || kind == edlUnsupportedSourceFrameRate || kind == edlTimecodePastMidnight ||
         kind == edlAmbiguousClipName || kind == edlClipNameHasControlCharacter;
}

}  // namespace

// An EDL names a recording by file name alone, so two files sharing a folded name could not be
// told apart. /a/clip.mov with /b/CLIP.MOV throws, while many cuts from /a/clip.mov pass.
void requireDistinctEDLClipNames(const std::vector<std::filesystem::path>& mediaURLs) {
  struct Files {
    std::string name;  // as first met
    std::vector<std::pair<std::string, std::string>> identityAndPath;
  };
  // The map sorts by name, so this list keeps the order of first appearance and the error names
  // the earliest clashing name in the timeline.
  std::vector<std::string> order;
  std::map<std::string, Files> byFoldedName;
  for (const auto& url : mediaURLs) {
    const std::string name = lastPathComponent(url);
    const std::string folded = foldedName(name);
    // try_emplace leaves an existing entry alone, so the name reported is spelled as first met.
    auto [entry, isNew] = byFoldedName.try_emplace(folded, Files{name, {}});
    if (isNew) order.push_back(folded);
    const std::string identity = fileIdentity(url);
    auto& files = entry->second.identityAndPath;
    bool isKnown = false;
    for (const auto& file : files) isKnown = isKnown || file.first == identity;
    if (!isKnown) files.emplace_back(identity, url.native());
  }
  for (const auto& folded : order) {
    const Files& files = byFoldedName.at(folded);
    if (files.identityAndPath.size() < 2) continue;
    std::vector<std::string> paths;
    for (const auto& file : files.identityAndPath) paths.push_back(file.second);
    throw HandoffError::edlAmbiguousClipName(files.name, std::move(paths));
  }
}

EDLResult edl(const Timeline& timeline) {
  // Validation comes first, then the name checks, then the rates, so an invalid timeline fails as
  // such and not as an EDL limit.
  validate(timeline);
  std::vector<std::filesystem::path> urls;
  for (const auto& cut : timeline.cuts) urls.push_back(cut.mediaURL);
  requireDistinctEDLClipNames(urls);
  // A line break in a file name would add lines, or whole events, to the list.
  for (const auto& cut : timeline.cuts) {
    if (holdsControlCharacter(lastPathComponent(cut.mediaURL))) {
      throw HandoffError::edlClipNameHasControlCharacter(cut.displayName);
    }
  }
  const TimelineRateDecision decision = timelineRate(timeline);
  const FrameRate& rate = decision.rate;
  const auto nominal = edlNominal(rate);
  if (!nominal) throw HandoffError::edlUnsupportedFrameRate(rate.fps());

  std::string content = "TITLE: " + titleText(timeline.name) + "\n";
  content += std::string("FCM: ") + (rate.isDropFrame() ? "DROP FRAME" : "NON-DROP FRAME") + "\n\n";
  // The record side starts at 01:00:00:00. In drop-frame the first hour has 54 minutes that skip
  // numbers, 108 in all at nominal 30 or 216 at 60, so the start at 30 is 108,000 - 108 = 107,892.
  std::int64_t position = *nominal * 3600 - (rate.isDropFrame() ? (*nominal == 30 ? 108 : 216) : 0);
  std::int64_t number = 1;
  for (const auto& cut : timeline.cuts) {
    const EventTimes times = eventTimes(cut, rate, *nominal, position);
    const std::string track = !cut.video ? "AA" : cut.hasAudio ? "AA/V" : "V";
    content += formatZeroPadded(number++, 3) + "  " + paddedRight("AX", 8) + " " + paddedRight(track, 4) +
               " C        " + times.sourceIn + " " + times.sourceOut + " " + times.recordIn + " " + times.recordOut +
               "\n";
    content += "* FROM CLIP NAME: " + lastPathComponent(cut.mediaURL) + "\n\n";
    // Events follow without a gap: each record in point is the previous record out point, which is
    // exclusive.
    position = times.recordEnd;
  }
  content.pop_back();  // lines are joined, so the last empty line adds nothing
  return EDLResult{std::move(content), rate, decision.source, decision.provenance};
}

LimitedOutcome<EDLResult> edlUnlessLimited(const Timeline& timeline) {
  try {
    return LimitedOutcome<EDLResult>::written(edl(timeline));
  } catch (const HandoffError& error) {
    // A bare throw passes the original error on, so an invalid timeline still reaches the caller
    // as an exception.
    if (!isEDLLimit(error.kind())) throw;
    return LimitedOutcome<EDLResult>::leftOut(error);
  }
}

}  // namespace dedava::TimelineHandoff
