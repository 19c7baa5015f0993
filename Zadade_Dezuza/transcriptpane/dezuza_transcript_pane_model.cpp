/*
 * Works out what the transcript pane shows from plain values: the merged list of lines and
 * evidence rows, the pieces a line splits into at the clip's edges, and the maps of rails, region
 * headers and speaker labels. Word instants decide what the open clip plays, while the other clips
 * go by overlap in time. derivedMaps runs the map builders in the order they depend on each other:
 * the open rail fixes the row of the selected clip's header, and the header rows then force
 * speaker labels. DezuzaTranscriptDerivedMapsCache keeps the last result until its key changes.
 */
#include "transcriptpane/dezuza_transcript_pane_model.h"

#include "foundation/format.h"

#include <algorithm>

namespace dedava::dezuza {

// ---- inclusion ---------------------------------------------------------------

std::vector<bool> DezuzaTranscriptInclusion::contains(const TranscriptLine& line) const {
  std::vector<bool> inside;
  const std::vector<double> instants = line.effectiveWordInstants();
  inside.reserve(instants.size());
  // The start counts as inside and the end doesn't, so two clips that meet at 12.0 never both
  // claim a word whose instant is 12.0.
  for (double instant : instants) inside.push_back(start <= instant && instant < end);
  return inside;
}

// A line with words is judged by their instants alone: it can overlap the clip in time and still
// not play when no instant falls inside. Only a line without words falls back to its own times.
bool DezuzaTranscriptInclusion::playsAnyOf(const TranscriptLine& line) const {
  if (line.words.empty()) return overlaps(line.start, line.end);
  const std::vector<bool> inside = contains(line);
  return std::find(inside.begin(), inside.end(), true) != inside.end();
}

// ---- display rows ------------------------------------------------------------

double DezuzaTranscriptDisplayRow::start() const {
  struct Start {
    double operator()(const TranscriptLine& line) const { return line.start; }
    double operator()(const DecoderRefusal& refusal) const { return refusal.range.start; }
    double operator()(const DetectedSpeech& speech) const { return speech.start; }
  };
  return std::visit(Start{}, value);
}

std::string DezuzaTranscriptDisplayRow::id() const {
  struct Id {
    std::string operator()(const TranscriptLine& line) const { return "s" + formatInteger(line.index); }
    std::string operator()(const DecoderRefusal& refusal) const { return "r" + formatInteger(refusal.index); }
    std::string operator()(const DetectedSpeech& speech) const { return "d" + formatInteger(speech.index); }
  };
  return std::visit(Id{}, value);
}

std::string DezuzaTranscriptDisplayRow::evidenceSummary() const {
  struct Summary {
    std::string operator()(const TranscriptLine& line) const { return line.text; }
    std::string operator()(const DecoderRefusal& refusal) const {
      const auto& range = refusal.range;
      return "Recognizer refused \u00B7 " + formatFixed(range.end - range.start, 1) + "s \u00B7 " + range.criterion +
             " after " + formatInteger(range.attemptCount) + " attempt" + (range.attemptCount == 1 ? "" : "s") +
             "; words may be here, and no clip may overlap it";
    }
    std::string operator()(const DetectedSpeech& speech) const {
      return "Possible missing speech \u00B7 " + formatFixed(speech.end - speech.start, 1) +
             "s \u00B7 Click to go here, then Play to listen";
    }
  };
  return std::visit(Summary{}, value);
}

namespace {

// Ranges without a known peak are kept. Sorting comes before numbering, so the indices follow
// time, and missedSpeechRows relies on the same order.
std::vector<DezuzaTranscriptDisplayRow> refusalRows(const std::vector<TranscriptUnreadRange>& refusals) {
  std::vector<TranscriptUnreadRange> kept;
  for (const auto& range : refusals) {
    // A stretch whose loudest sample is exactly zero is silence, not lost words.
    if (!range.peakAbsoluteAmplitude || *range.peakAbsoluteAmplitude != 0) kept.push_back(range);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  std::vector<DezuzaTranscriptDisplayRow> rows;
  for (auto& range : kept) {
    rows.push_back({DezuzaTranscriptDisplayRow::DecoderRefusal{static_cast<int>(rows.size()), std::move(range)}});
  }
  return rows;
}

// The missed speech that no refused span covers, in pieces long enough to show.
std::vector<DezuzaTranscriptDisplayRow> missedSpeechRows(std::vector<TranscriptCoverageRange> missedSpeech,
                                                         const std::vector<DezuzaTranscriptDisplayRow>& refusals) {
  std::stable_sort(missedSpeech.begin(), missedSpeech.end(),
                   [](const auto& a, const auto& b) { return a.start < b.start; });
  std::vector<DezuzaTranscriptDisplayRow> rows;
  auto emit = [&rows](double start, double end) {
    if (end - start < DezuzaTranscriptDisplayRow::shortestMissedSpeechSeconds) return;
    rows.push_back({DezuzaTranscriptDisplayRow::DetectedSpeech{static_cast<int>(rows.size()), start, end}});
  };
  for (const auto& range : missedSpeech) {
    // The cursor marks how far the range has been dealt with. Missed speech from 10 to 20 with
    // refusals at 12 to 14 and 13 to 16 gives 10 to 12, skips to 14 and then to 16, and ends with
    // 16 to 20; emit drops a piece that is too short.
    double cursor = range.start;
    for (const auto& row : refusals) {
      const auto& span = std::get<DezuzaTranscriptDisplayRow::DecoderRefusal>(row.value).range;
      if (!(cursor < span.end && span.start < range.end)) continue;
      if (cursor < span.start) emit(cursor, span.start);
      // A refusal may lie inside an earlier, longer one; after 12 to 18, a span of 13 to 15 must
      // not pull the cursor back to 15.
      cursor = std::max(cursor, span.end);
    }
    if (cursor < range.end) emit(cursor, range.end);
  }
  return rows;
}

}  // namespace

std::vector<DezuzaTranscriptDisplayRow> DezuzaTranscriptDisplayRow::rows(
    const std::vector<TranscriptLine>& sentences, const std::vector<TranscriptUnreadRange>& refusals,
    const std::vector<TranscriptCoverageRange>& missedSpeech) {
  std::vector<DezuzaTranscriptDisplayRow> evidence = refusalRows(refusals);
  // This runs while evidence holds refusals only, because missedSpeechRows reads each row with
  // std::get, which throws on another kind. Appending the missed speech afterwards places it
  // behind a refusal with the same start, as the sort below is stable.
  std::vector<DezuzaTranscriptDisplayRow> missed = missedSpeechRows(missedSpeech, evidence);
  evidence.insert(evidence.end(), std::make_move_iterator(missed.begin()), std::make_move_iterator(missed.end()));
  std::stable_sort(evidence.begin(), evidence.end(),
                   [](const auto& a, const auto& b) { return a.start() < b.start(); });

  std::vector<DezuzaTranscriptDisplayRow> merged;
  merged.reserve(sentences.size() + evidence.size());
  std::size_t next = 0;
  for (const auto& line : sentences) {
    // Evidence that starts with a line follows it.
    while (next < evidence.size() && evidence[next].start() < line.start) merged.push_back(std::move(evidence[next++]));
    merged.push_back({line});
  }
  while (next < evidence.size()) merged.push_back(std::move(evidence[next++]));
  return merged;
}

// ---- row parts ---------------------------------------------------------------

std::string DezuzaTranscriptRowPart::id() const {
  return "s" + formatInteger(sentence.index) + "-" + formatInteger(ordinal);
}

// Cuts the line wherever its words change between inside and outside the clip. With word instants
// 1, 2, 3 and 4 and a clip from 2 to 4, the flags are out, in, in, out; the runs start at words 0,
// 1 and 3 and give three parts with ordinals 0 to 2. A line without words can't be cut and comes
// back whole.
std::vector<DezuzaTranscriptRowPart> DezuzaTranscriptRowPart::parts(const TranscriptLine& line,
                                                                    const DezuzaTranscriptInclusion& inclusion) {
  if (line.words.empty()) return {{line, 0, inclusion.overlaps(line.start, line.end)}};
  const std::vector<bool> inside = inclusion.contains(line);
  std::vector<std::size_t> runStarts{0};
  for (std::size_t i = 1; i < inside.size(); ++i) {
    if (inside[i] != inside[i - 1]) runStarts.push_back(i);
  }
  // With no change of side the line is returned as it is, not through slice(), which would rebuild
  // its text from the words.
  if (runStarts.size() == 1) return {{line, 0, inside.front()}};

  const std::vector<double> instants = line.effectiveWordInstants();
  std::vector<DezuzaTranscriptRowPart> parts;
  for (std::size_t run = 0; run < runStarts.size(); ++run) {
    const std::size_t lo = runStarts[run];
    const std::size_t hi = run + 1 < runStarts.size() ? runStarts[run + 1] : line.words.size();
    double start = line.start;
    if (run > 0) {
      start = line.words[lo].start;
      // The clip edge that falls between the previous word and this run's
      // first word (the later edge when both do) starts the piece.
      std::optional<double> edge;
      for (double candidate : {inclusion.start, inclusion.end}) {
        if (instants[lo - 1] < candidate && candidate <= instants[lo])
          edge = std::max(edge.value_or(candidate), candidate);
      }
      // An edge within the word starts the piece, but one in the pause before it doesn't: for a
      // word that starts at 2.0 and has its instant at 2.3, an edge at 2.1 gives 2.1 and an edge
      // at 1.8 gives 2.0.
      if (edge) start = std::max(*edge, line.words[lo].start);
    }
    // The last piece keeps the line's own end, which need not be the end of its last word.
    const double end = run + 1 < runStarts.size() ? line.words[hi - 1].end : line.end;
    parts.push_back({line.slice(start, end, lo, hi), static_cast<int>(run), inside[lo]});
  }
  return parts;
}

// ---- derived maps ------------------------------------------------------------

void DezuzaTranscriptPaneModel::paintRail(DezuzaTranscriptRowRail::Tone tone, const std::vector<TranscriptLine>& rows,
                                          RailMap& into) {
  if (rows.empty()) return;
  const int first = rows.front().index;
  const int last = rows.back().index;
  for (const auto& line : rows) {
    // The map may already hold rows painted for another clip, so their start and end flags are
    // carried over before the entry is replaced. When one clip covers rows 2 to 4 and the next
    // rows 4 to 6, row 4 ends up as both an end and a start. The tone is that of the latest call.
    const auto existing = into.find(line.index);
    const bool wasStart = existing != into.end() && existing->second.isStart;
    const bool wasEnd = existing != into.end() && existing->second.isEnd;
    into[line.index] = {tone, line.index == first || wasStart, line.index == last || wasEnd};
  }
}

DezuzaTranscriptPaneModel::RailMap DezuzaTranscriptPaneModel::openRailMap(
    const DezuzaTranscriptInclusion& inclusion, const std::vector<TranscriptLine>& sentences) {
  RailMap rails;
  if (!(inclusion.start < inclusion.end)) return rails;
  const auto plays = [&inclusion](const TranscriptLine& line) { return inclusion.playsAnyOf(line); };
  const auto first = std::find_if(sentences.begin(), sentences.end(), plays);
  if (first == sentences.end()) return rails;
  // base() of the reverse match points one past the last line that plays, which makes first to
  // last a half-open range. Lines between them get a rail even when none of their words play, so
  // the rail has no gaps.
  const auto last = std::find_if(sentences.rbegin(), sentences.rend(), plays).base();
  paintRail(DezuzaTranscriptRowRail::Tone::open, std::vector<TranscriptLine>(first, last), rails);
  return rails;
}

DezuzaTranscriptPaneModel::RailMap DezuzaTranscriptPaneModel::clipRailMap(
    const std::vector<DezuzaTranscriptRegionMark>& marks, const std::vector<TranscriptLine>& sentences) {
  RailMap rails;
  for (const auto& mark : marks) {
    if (mark.isSelected || !(mark.start < mark.end)) continue;
    std::vector<TranscriptLine> covered;
    for (const auto& line : sentences) {
      // Touching isn't overlapping: a clip from 5 to 10 doesn't cover a line that starts at 10. A
      // clip that covers no line paints nothing.
      if (mark.start < line.end && line.start < mark.end) covered.push_back(line);
    }
    paintRail(DezuzaTranscriptRowRail::Tone::other, covered, rails);
  }
  return rails;
}

std::map<int, std::vector<DezuzaTranscriptRegionMark>> DezuzaTranscriptPaneModel::regionHeaderMap(
    const std::vector<DezuzaTranscriptRegionMark>& marks, const std::vector<TranscriptLine>& sentences,
    std::optional<int> openClipStartRow) {
  std::map<int, std::vector<DezuzaTranscriptRegionMark>> headers;
  for (const auto& mark : marks) {
    // The selected clip's header goes where its rail starts, which can differ from the row found
    // by time. A clip starting at 4.9, after the last word instant of a line from 3 to 5, has its
    // rail start further down, while the search below would pick that line.
    if (mark.isSelected && openClipStartRow) {
      headers[*openClipStartRow].push_back(mark);
      continue;
    }
    const auto line = std::find_if(sentences.begin(), sentences.end(),
                                   [&mark](const TranscriptLine& candidate) { return candidate.end > mark.start; });
    // A clip that starts at or after the end of the last line gets no header.
    if (line != sentences.end()) headers[line->index].push_back(mark);
  }
  for (auto& [row, list] : headers) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  }
  return headers;
}

// A row gets a label when the shown speaker changes, when a region header stands above it, or when
// it is the first. Names are compared as shown, so two ids with the same name count as one voice.
// Speakers Anna, Anna, none, Anna label rows 0, 2 and 3; without any speaker in the transcript
// there are no labels at all.
std::set<int> DezuzaTranscriptPaneModel::speakerLabelRows(const std::vector<TranscriptLine>& sentences,
                                                          const std::set<int>& headerRows,
                                                          const SpeakerNames& speakerNames) {
  std::set<int> rows;
  const bool anySpeaker = std::any_of(sentences.begin(), sentences.end(),
                                      [](const TranscriptLine& line) { return line.speakerId.has_value(); });
  if (!anySpeaker) return rows;
  const auto shownSpeaker = [&speakerNames](const TranscriptLine& line) -> std::optional<std::string> {
    if (!line.speakerId) return std::nullopt;
    const auto name = speakerNames.find(*line.speakerId);
    return name != speakerNames.end() ? name->second : *line.speakerId;
  };
  std::optional<std::string> previous;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    std::optional<std::string> key = shownSpeaker(sentences[i]);
    // The test for the first row is needed because a first line without a speaker equals the empty
    // previous value.
    if (i == 0 || key != previous || headerRows.count(sentences[i].index) > 0) rows.insert(sentences[i].index);
    previous = std::move(key);
  }
  return rows;
}

std::optional<DezuzaTranscriptSpeakerLabel> DezuzaTranscriptPaneModel::speakerLabel(const TranscriptLine& line,
                                                                                    const SpeakerNames& speakerNames) {
  if (!line.speakerId) return DezuzaTranscriptSpeakerLabel::unlabelled();
  const auto name = speakerNames.find(*line.speakerId);
  // An id that has no entry in speakerNames gives no label here, while speakerLabelRows still
  // tells such ids apart by the id itself.
  if (name == speakerNames.end()) return std::nullopt;
  return DezuzaTranscriptSpeakerLabel::named(*line.speakerId, name->second);
}

std::vector<DezuzaTranscriptSpeakerEditing::Voice> DezuzaTranscriptPaneModel::mergeTargets(
    const std::string& voiceName, const std::vector<DezuzaTranscriptSpeakerEditing::Voice>& voices) {
  std::vector<DezuzaTranscriptSpeakerEditing::Voice> targets;
  // Starting the set with voiceName keeps a voice from being offered as its own merge target. Of
  // several voices with one name, the first is kept.
  std::set<std::string> seen{voiceName};
  for (const auto& voice : voices) {
    if (seen.insert(voice.name).second) targets.push_back(voice);
  }
  return targets;
}

DezuzaTranscriptDerivedMaps DezuzaTranscriptPaneModel::derivedMaps(const std::vector<TranscriptLine>& sentences,
                                                                   const std::vector<DezuzaTranscriptRegionMark>& marks,
                                                                   const DezuzaTranscriptInclusion& inclusion,
                                                                   const SpeakerNames& speakerNames) {
  DezuzaTranscriptDerivedMaps maps;
  maps.openRail = openRailMap(inclusion, sentences);
  std::optional<int> openClipStartRow;
  for (const auto& [row, rail] : maps.openRail) {
    if (rail.isStart) {
      openClipStartRow = row;
      break;
    }
  }
  maps.regionHeaders = regionHeaderMap(marks, sentences, openClipStartRow);
  if (inclusion.start < inclusion.end) {
    // The open clip's header follows the live trim.
    for (auto& [row, list] : maps.regionHeaders) {
      for (auto& mark : list) {
        if (!mark.isSelected) continue;
        // The map holds copies of the marks, so the caller's marks keep their stored times.
        mark.start = inclusion.start;
        mark.end = inclusion.end;
      }
    }
  }
  maps.otherRails = clipRailMap(marks, sentences);
  std::set<int> headerRows;
  for (const auto& [row, list] : maps.regionHeaders) headerRows.insert(row);
  maps.speakerLabelRows = speakerLabelRows(sentences, headerRows, speakerNames);
  return maps;
}

// The result refers to the cache's own maps, and the next call with a different key overwrites
// them; copy what must last longer.
const DezuzaTranscriptDerivedMaps& DezuzaTranscriptDerivedMapsCache::maps(
    const std::vector<TranscriptLine>& sentences, const std::vector<DezuzaTranscriptRegionMark>& marks,
    const DezuzaTranscriptInclusion& inclusion, const SpeakerNames& speakerNames) {
  // Of the lines only their count enters the key, while marks, inclusion and names are compared in
  // full.
  Key key{sentences.size(), marks, inclusion, speakerNames};
  if (key_ && *key_ == key) return cached_;
  cached_ = DezuzaTranscriptPaneModel::derivedMaps(sentences, marks, inclusion, speakerNames);
  // The key is stored after the maps, so if derivedMaps throws, the old key still belongs to the
  // old maps.
  key_ = std::move(key);
  ++computations_;
  return cached_;
}

}  // namespace dedava::dezuza
