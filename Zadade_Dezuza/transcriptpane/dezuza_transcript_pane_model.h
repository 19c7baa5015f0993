// The transcript pane's model: which words and lines lie inside the open
// clip, how lines merge with evidence rows (stretches the recognizer refused
// to read, detected speech no word covers), how a line is cut into parts at
// the clip's edges, the rails in the left margin, where each clip region's
// header sits, which lines show a speaker label and what it says, the
// voices a voice may be merged into, and the cache of these maps. Values
// and pure functions; nothing draws or stores anything.
#pragma once

#include "foundation/uuid.h"
#include "transcript/transcript_coverage.h"
#include "transcriptpane/dezuza_transcript_anchor.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace dedava::dezuza {

using TranscriptLine = DezuzaTranscriptAnchor::Sentence;
// Display name per speaker identifier.
using SpeakerNames = std::unordered_map<std::string, std::string>;

// The open clip's range as the pane sees it: [start, end).
struct DezuzaTranscriptInclusion {
  double start = 0;
  double end = 0;

  // Per word: whether its instant lies in [start, end).
  std::vector<bool> contains(const TranscriptLine& line) const;
  // A line with words plays when a word is inside; one without words when
  // its span overlaps the range strictly.
  bool playsAnyOf(const TranscriptLine& line) const;
  // Strict overlap of a span with the range.
  bool overlaps(double spanStart, double spanEnd) const { return start < spanEnd && spanStart < end; }

  bool operator==(const DezuzaTranscriptInclusion&) const = default;
};

// One clip of the same recording, shown as a region.
struct DezuzaTranscriptRegionMark {
  Uuid id;
  std::int64_t rank = 0;  // the clip's number in the session's clip list, from 1
  std::string label;
  bool labelIsPlaceholder = false;
  bool isSelected = false;  // the open clip
  double start = 0;
  double end = 0;
  bool operator==(const DezuzaTranscriptRegionMark&) const = default;
};

// One row of the transcript list: a line, a recognizer refusal or a span of
// possibly missed speech.
struct DezuzaTranscriptDisplayRow {
  struct DecoderRefusal {
    int index = 0;  // running number among the refusal rows
    TranscriptUnreadRange range;
    bool operator==(const DecoderRefusal&) const = default;
  };
  struct DetectedSpeech {
    int index = 0;  // running number among the missed-speech rows
    double start = 0;
    double end = 0;
    bool operator==(const DetectedSpeech&) const = default;
  };
  using Value = std::variant<TranscriptLine, DecoderRefusal, DetectedSpeech>;

  // Missed-speech pieces shorter than this get no row.
  static constexpr double shortestMissedSpeechSeconds = 2.0;

  Value value;

  const TranscriptLine* sentence() const { return std::get_if<TranscriptLine>(&value); }
  bool isEvidence() const { return sentence() == nullptr; }
  double start() const;
  // "s12", "r0", "d0".
  std::string id() const;
  // A line's text, or the sentence that explains an evidence row.
  std::string evidenceSummary() const;

  // Lines and evidence rows in one list: refusal rows (ranges of zero peak
  // dropped), missed speech minus the refused spans in pieces of at least
  // 2 s, each evidence row before the first line that starts after it.
  static std::vector<DezuzaTranscriptDisplayRow> rows(const std::vector<TranscriptLine>& sentences,
                                                      const std::vector<TranscriptUnreadRange>& refusals,
                                                      const std::vector<TranscriptCoverageRange>& missedSpeech);

  bool operator==(const DezuzaTranscriptDisplayRow&) const = default;
};

// A piece of a line wholly inside or wholly outside the clip.
struct DezuzaTranscriptRowPart {
  TranscriptLine sentence;  // the piece as a line of its own
  int ordinal = 0;          // 0 for the first piece of the line
  bool inClip = false;

  // "s12-1" for the second piece of line 12.
  std::string id() const;

  // At least one part; a line whose words all lie on one side of the clip's
  // edges is one part equal to the whole line.
  static std::vector<DezuzaTranscriptRowPart> parts(const TranscriptLine& line,
                                                    const DezuzaTranscriptInclusion& inclusion);

  bool operator==(const DezuzaTranscriptRowPart&) const = default;
};

// The rail in a line's margin.
struct DezuzaTranscriptRowRail {
  enum class Tone { open, other };  // the open clip, another clip
  Tone tone = Tone::open;
  bool isStart = false;  // the rail begins at this line
  bool isEnd = false;    // the rail ends at this line
  bool operator==(const DezuzaTranscriptRowRail&) const = default;
};

// The speaker label over a line: a named speaker, or "Unlabelled".
struct DezuzaTranscriptSpeakerLabel {
  enum class Kind { named, unlabelled };
  Kind kind = Kind::unlabelled;
  std::string speakerId;  // named only
  std::string name;       // named only

  static DezuzaTranscriptSpeakerLabel named(std::string id, std::string name) {
    return {Kind::named, std::move(id), std::move(name)};
  }
  static DezuzaTranscriptSpeakerLabel unlabelled() { return {}; }
  static constexpr std::string_view unlabelledText = "Unlabelled";
  // The name, or "Unlabelled".
  std::string text() const { return kind == Kind::named ? name : std::string(unlabelledText); }
  bool operator==(const DezuzaTranscriptSpeakerLabel&) const = default;
};

// What the caller lets the pane do with speakers.
struct DezuzaTranscriptSpeakerEditing {
  struct Voice {
    std::string id;  // the speaker identifier
    std::string name;
    bool isMerged = false;  // shares its shown name with another voice through a link the user made
    bool operator==(const Voice&) const = default;
  };
  std::vector<Voice> voices;
  std::function<void(const std::string& speakerId, const std::string& newName)> rename;
  std::function<void(const std::string& speakerId, const std::string& intoSpeakerId)> merge;
  std::function<void(const std::string& speakerId)> separate;
};

// Everything the list needs beyond the rows, keyed by line index.
struct DezuzaTranscriptDerivedMaps {
  std::map<int, std::vector<DezuzaTranscriptRegionMark>> regionHeaders;  // ordered by start
  std::map<int, DezuzaTranscriptRowRail> otherRails;
  std::map<int, DezuzaTranscriptRowRail> openRail;
  std::set<int> speakerLabelRows;
  bool operator==(const DezuzaTranscriptDerivedMaps&) const = default;
};

// The rules that make the derived maps, and the merge targets of a voice.
struct DezuzaTranscriptPaneModel {
  DezuzaTranscriptPaneModel() = delete;

  using RailMap = std::map<int, DezuzaTranscriptRowRail>;

  // Paints the lines with one rail: the first line starts it, the last ends
  // it; a rail already there keeps its start and end flags, its tone is
  // replaced.
  static void paintRail(DezuzaTranscriptRowRail::Tone tone, const std::vector<TranscriptLine>& rows, RailMap& into);
  // The open clip's rail from its first to its last playing line.
  static RailMap openRailMap(const DezuzaTranscriptInclusion& inclusion, const std::vector<TranscriptLine>& sentences);
  // The rails of the clips other than the open one.
  static RailMap clipRailMap(const std::vector<DezuzaTranscriptRegionMark>& marks,
                             const std::vector<TranscriptLine>& sentences);
  // The line each region's header sits above: the open clip's first line for
  // the selected mark when known, else the first line that ends after the
  // mark's start.
  static std::map<int, std::vector<DezuzaTranscriptRegionMark>> regionHeaderMap(
      const std::vector<DezuzaTranscriptRegionMark>& marks, const std::vector<TranscriptLine>& sentences,
      std::optional<int> openClipStartRow);
  // Lines that show a speaker label: the first, each change of shown speaker,
  // and a line under a region header.
  static std::set<int> speakerLabelRows(const std::vector<TranscriptLine>& sentences, const std::set<int>& headerRows,
                                        const SpeakerNames& speakerNames);
  // A line without a speaker is unlabelled; one whose speaker has no name
  // gets no label.
  static std::optional<DezuzaTranscriptSpeakerLabel> speakerLabel(const TranscriptLine& line,
                                                                  const SpeakerNames& speakerNames);
  // The voices of other names, the first of each name.
  static std::vector<DezuzaTranscriptSpeakerEditing::Voice> mergeTargets(
      const std::string& voiceName, const std::vector<DezuzaTranscriptSpeakerEditing::Voice>& voices);
  static DezuzaTranscriptDerivedMaps derivedMaps(const std::vector<TranscriptLine>& sentences,
                                                 const std::vector<DezuzaTranscriptRegionMark>& marks,
                                                 const DezuzaTranscriptInclusion& inclusion,
                                                 const SpeakerNames& speakerNames);
};

// The derived maps, computed again only when the number of lines, the region
// marks, the clip range or the speaker names change.
class DezuzaTranscriptDerivedMapsCache {
 public:
  struct Key {
    std::size_t sentences = 0;  // the number of lines, not the lines
    std::vector<DezuzaTranscriptRegionMark> marks;
    DezuzaTranscriptInclusion inclusion;
    SpeakerNames speakerNames;
    bool operator==(const Key&) const = default;
  };

  const DezuzaTranscriptDerivedMaps& maps(const std::vector<TranscriptLine>& sentences,
                                          const std::vector<DezuzaTranscriptRegionMark>& marks,
                                          const DezuzaTranscriptInclusion& inclusion, const SpeakerNames& speakerNames);
  // How many times the maps were computed.
  std::size_t computations() const { return computations_; }

 private:
  std::optional<Key> key_;
  DezuzaTranscriptDerivedMaps cached_;
  std::size_t computations_ = 0;
};

}  // namespace dedava::dezuza
