/*
 * Holds back newly found clips whose speech largely repeats a clip that stands, and words the
 * reason. Each call numbers the transcript's tokens afresh and turns every clip into a token list
 * plus its set of four-token runs; withheld then judges clips longest first against a growing list
 * of kept speech. details works later from the resulting id pairs, so it needs a clip list that
 * holds both sides.
 */
#include "readings/repeated_moments.h"

#include "foundation/format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>

namespace dedava::RepeatedMoments {

namespace {

// Tokens are numbered per call (equal texts, canonically equivalent forms
// alike, get one number), so a gram is four numbers.
using Gram = std::array<std::uint32_t, gramLength>;

struct GramHash {
  std::size_t operator()(const Gram& gram) const noexcept {
    std::uint64_t hash = 1469598103934665603ull;
    for (std::uint32_t token : gram) hash = (hash ^ token) * 1099511628211ull;
    return static_cast<std::size_t>(hash);
  }
};

using GramSet = std::unordered_set<Gram, GramHash>;

struct Speech {
  Uuid id;
  std::vector<std::uint32_t> tokens;
  GramSet grams;

  Speech(Uuid clipID, std::vector<std::uint32_t> spoken) : id(clipID), tokens(std::move(spoken)) {
    // Adding on the left avoids unsigned wraparound for short speech: three tokens give 4 <= 3 and
    // no gram, ten tokens give seven.
    for (std::size_t i = 0; i + gramLength <= tokens.size(); ++i) grams.insert(gramAt(i));
  }

  // Needs i + 3 inside tokens, which the loops that call it ensure. The four entries are written
  // out, so a change of gramLength must be made here too.
  Gram gramAt(std::size_t i) const { return {tokens[i], tokens[i + 1], tokens[i + 2], tokens[i + 3]}; }

  // How many of this speech's tokens lie inside a gram the other also says.
  std::size_t coveredBy(const Speech& other) const {
    if (tokens.size() < gramLength) return 0;
    std::vector<bool> marked(tokens.size(), false);
    for (std::size_t i = 0; i + gramLength <= tokens.size(); ++i) {
      if (!other.grams.contains(gramAt(i))) continue;
      // Marks rather than adds, so overlapping grams count a token once: matches at 0 and 1 mark
      // tokens 0 to 4, giving 5 and not 8.
      for (std::size_t k = 0; k < gramLength; ++k) marked[i + k] = true;
    }
    return static_cast<std::size_t>(std::count(marked.begin(), marked.end(), true));
  }
};

bool shareAGram(const Speech& a, const Speech& b) {
  const GramSet& smaller = a.grams.size() <= b.grams.size() ? a.grams : b.grams;
  const GramSet& larger = &smaller == &a.grams ? b.grams : a.grams;
  return std::any_of(smaller.begin(), smaller.end(), [&](const Gram& gram) { return larger.contains(gram); });
}

// Tries both directions, since each share is relative to that clip's own length, and keeps the
// larger that passes. With 24 covered tokens in clips of 30 and 100, the shares are 0.8 and 0.24,
// so the result is 0.8.
std::optional<double> shared(const Speech& a, const Speech& b) {
  if (!shareAGram(a, b)) return std::nullopt;
  std::optional<double> best;
  for (const auto& [x, y] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    const std::size_t count = x->coveredBy(*y);
    if (count < minimumSharedTokens) continue;
    const double share = static_cast<double>(count) / static_cast<double>(x->tokens.size());
    if (share >= minimumSharedFraction && (!best || share > *best)) best = share;
  }
  return best;
}

// Keeps a reference to the words, so they must outlive it. Tokenising happens once, in the
// constructor, and clips that overlap reuse the same numbers.
class SpeechBuilder {
 public:
  explicit SpeechBuilder(const std::vector<TranscriptReader::Word>& words) : words_(words) {
    wordTokens_.reserve(words.size());
    for (const auto& word : words) {
      std::vector<std::uint32_t> numbers;
      for (const std::string& token : TranscriptReader::spokenTokens(word.text)) numbers.push_back(number(token));
      wordTokens_.push_back(std::move(numbers));
    }
  }

  // The tokens of the words whose midpoint lies in [start, end).
  Speech operator()(const ClipCandidate& clip) const {
    std::vector<std::uint32_t> tokens;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      // The midpoint gives a word on a cut to one side only: a word from 9.8 to 10.4 goes to the
      // clip starting at 10, not the one ending there.
      const double midpoint = (words_[i].start + words_[i].end) * 0.5;
      if (clip.start <= midpoint && midpoint < clip.end)
        tokens.insert(tokens.end(), wordTokens_[i].begin(), wordTokens_[i].end());
    }
    return Speech(clip.id, std::move(tokens));
  }

 private:
  std::uint32_t number(const std::string& token) {
    // The map's size before insertion is the next free number: 0, then 1. A known token keeps its
    // first number.
    const auto [entry, added] =
        numbers_.try_emplace(canonicalComposition(token), static_cast<std::uint32_t>(numbers_.size()));
    return entry->second;
  }

  const std::vector<TranscriptReader::Word>& words_;
  std::vector<std::vector<std::uint32_t>> wordTokens_;
  std::unordered_map<std::string, std::uint32_t> numbers_;
};

// Earlier start first; a start that is not a number sorts last.
bool startsBefore(double a, double b) {
  // Two non-numbers compare as equal, which keeps this a valid sort order; plain < would not.
  if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
  return a < b;
}

std::string quoted(const std::string& text) { return "\u201C" + text + "\u201D"; }

std::string label(const TranscriptReader::Record& record, const Uuid& clipID) {
  for (const auto& section : record.sections) {
    const bool lists =
        std::any_of(section.clips.begin(), section.clips.end(), [&](const auto& clip) { return clip.id == clipID; });
    if (!lists) continue;
    std::string text = "Section " + formatInteger(section.section.index + 1);
    for (const auto& proposal : section.proposals) {
      // Only the newest event counts, so an acceptance that was later replaced adds no proposal
      // id.
      if (!proposal.events.empty() && proposal.events.back().disposition.isAccepted(clipID)) {
        text += ", " + proposal.id;
        break;
      }
    }
    return text;
  }
  return "Reader clip";
}

std::string keptPhrase(const ClipCandidate& kept, bool isRetained) {
  if (isRetained) return kept.title ? "the kept clip " + quoted(*kept.title) : "a kept clip";
  return kept.title ? quoted(*kept.title) : "a reader clip";
}

}  // namespace

std::vector<Repeat> withheld(const std::vector<ClipCandidate>& automatic, const std::vector<ClipCandidate>& retained,
                             const std::unordered_set<Uuid>& shown, const std::vector<TranscriptReader::Word>& words) {
  const SpeechBuilder speechOf(words);
  std::unordered_set<Uuid> retainedIDs;
  std::vector<Speech> kept;
  kept.reserve(retained.size() + automatic.size());
  for (const ClipCandidate& clip : retained) {
    retainedIDs.insert(clip.id);
    kept.push_back(speechOf(clip));
  }

  struct Judged {
    const ClipCandidate* clip;
    Speech speech;
    std::string idText;
  };
  std::vector<Judged> judged;
  judged.reserve(automatic.size());
  for (const ClipCandidate& clip : automatic) judged.push_back({&clip, speechOf(clip), clip.id.text()});
  // Longest first means a shorter repeat meets the longer clip already kept; start and then id
  // text settle ties, so input order matters only for equal ids.
  std::stable_sort(judged.begin(), judged.end(), [](const Judged& a, const Judged& b) {
    if (a.speech.tokens.size() != b.speech.tokens.size()) return a.speech.tokens.size() > b.speech.tokens.size();
    if (startsBefore(a.clip->start, b.clip->start)) return true;
    if (startsBefore(b.clip->start, a.clip->start)) return false;
    return a.idText < b.idText;
  });

  std::vector<Repeat> repeats;
  for (Judged& entry : judged) {
    const bool isShown = shown.contains(entry.clip->id);
    std::optional<Repeat> repeat;
    for (const Speech& rival : kept) {
      // Retained speech sits first in kept, so a clip not yet shown is tested against it before
      // any automatic one; a shown clip skips it.
      if (isShown && retainedIDs.contains(rival.id)) continue;
      if (entry.speech.grams.empty() || rival.grams.empty() || !shareAGram(entry.speech, rival)) continue;
      if (const auto share = shared(entry.speech, rival)) {
        repeat = Repeat{entry.clip->id, rival.id, *share};
        break;
      }
    }
    if (repeat) {
      repeats.push_back(*repeat);
    } else {
      // Only a standing clip becomes a rival. If B repeats A and C repeats only B, B is withheld
      // and C stays. The speech is moved out, so entry.speech must not be read afterwards.
      kept.push_back(std::move(entry.speech));
    }
  }
  return repeats;
}

std::vector<std::string> details(const std::vector<Repeat>& repeats, const TranscriptReader::Record& record,
                                 const std::vector<ClipCandidate>& clips, const std::unordered_set<Uuid>& retainedIDs) {
  std::unordered_map<Uuid, const ClipCandidate*> byID;
  for (const ClipCandidate& clip : clips) byID.try_emplace(clip.id, &clip);
  auto startOf = [&](const Repeat& repeat) {
    // An unknown id sorts at 0.0, but the loop below skips its line anyway.
    const auto found = byID.find(repeat.clipID);
    return found == byID.end() ? 0.0 : found->second->start;
  };
  std::vector<const Repeat*> ordered;
  for (const Repeat& repeat : repeats) ordered.push_back(&repeat);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [&](const Repeat* a, const Repeat* b) { return startsBefore(startOf(*a), startOf(*b)); });

  std::vector<std::string> lines;
  for (const Repeat* repeat : ordered) {
    const auto withheldClip = byID.find(repeat->clipID);
    const auto keptClip = byID.find(repeat->keptID);
    if (withheldClip == byID.end() || keptClip == byID.end()) continue;
    const ClipCandidate& clip = *withheldClip->second;
    const ClipCandidate& kept = *keptClip->second;
    // A share of 0.625 becomes 63. The finite test below guards the integer cast, which is
    // undefined for a non-number.
    const double percent = std::round(repeat->sharedFraction * 100);
    lines.push_back(label(record, clip.id) + ", " + clip.title.value_or("Untitled") + " \u2014 not added: it repeats " +
                    keptPhrase(kept, retainedIDs.contains(kept.id)) + " (" +
                    TranscriptReader::Source::clock(kept.start) + "\u2013" + TranscriptReader::Source::clock(kept.end) +
                    "); " + (std::isfinite(percent) ? formatInteger(static_cast<std::int64_t>(percent)) : "?") +
                    "% of one clip's speech is in the other. " +
                    "One clip is kept per moment: a clip kept from before, otherwise the one with more speech.");
  }
  return lines;
}

}  // namespace dedava::RepeatedMoments
