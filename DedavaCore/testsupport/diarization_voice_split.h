// Which recorded voices the diarizer's constants may be fitted on, and the
// conversations they make. A voice is one speaker (scripts/setup.sh
// --real-voices fetches them). A tuning voice is one the constants were, or
// may be, chosen on: every voice of the dialogues and conversations the
// diarizer was developed on is one. A held-out voice never is in a
// conversation used to choose a constant; the held-out conversations are
// made of held-out voices only, so that they tell how the constants do on
// voices they were not fitted to. This table is the only place that says
// which voice is which; a voice not in it is in no conversation.
//
// No gtest here, so the diarization benchmarks use the same table.
#pragma once

#include "speakers/diarization_scorer.h"
#include "testsupport/natural_dialogues.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::testing {

struct RecordedVoice {
  enum class Use { tuning, heldOut, unusable };
  enum class Sex { woman, man };
  std::string_view voice;     // a folder of the recorded voices, or one file in one
  Sex sex = Sex::woman;
  std::string_view language;
  Use use = Use::tuning;
  std::string_view note;
};

// Every voice of the recorded voices, in the folders scripts/setup.sh
// fetches. The codec2 examples are one speaker per file, some files the same
// speaker coded again (f2400, m2400) or not a voice at all; those are
// unusable. Their held-out voices hold little speech each (2 to 14 s), so a
// conversation of minutes repeats each voice's phrases many times. KLettres'
// speakers read letters or syllables, one short word a file, in their own
// languages: 20 to 60 s of speech each, one speaker per folder (the sex told
// by the voice's pitch, 105 to 140 Hz for the men, 215 to 285 Hz for the
// women).
inline constexpr RecordedVoice recordedVoices[] = {
    {"allison-8k", RecordedVoice::Sex::woman, "English", RecordedVoice::Use::tuning, "Asterisk prompts"},
    {"allison-16k", RecordedVoice::Sex::woman, "English", RecordedVoice::Use::tuning, "the same voice, G.722"},
    {"june-8k", RecordedVoice::Sex::woman, "French", RecordedVoice::Use::tuning, "Asterisk prompts"},
    {"june-16k", RecordedVoice::Sex::woman, "French", RecordedVoice::Use::tuning, "the same voice, G.722"},
    {"carlo-8k", RecordedVoice::Sex::man, "Italian", RecordedVoice::Use::tuning, "Asterisk prompts"},
    {"carlo-16k", RecordedVoice::Sex::man, "Italian", RecordedVoice::Use::tuning, "the same voice, G.722"},
    {"ivrvoice-ru-8k", RecordedVoice::Sex::woman, "Russian", RecordedVoice::Use::tuning, "Asterisk prompts"},
    {"menardi-8k", RecordedVoice::Sex::woman, "Italian", RecordedVoice::Use::tuning, "Asterisk prompts"},
    {"armelle-8k", RecordedVoice::Sex::woman, "French", RecordedVoice::Use::tuning, "Asterisk prompts"},
    {"allison-es-8k", RecordedVoice::Sex::woman, "Spanish", RecordedVoice::Use::tuning, "Asterisk prompts"},
    {"es-co-8k", RecordedVoice::Sex::woman, "Spanish", RecordedVoice::Use::tuning, "Asterisk prompts"},
    {"librivox-16k", RecordedVoice::Sex::man, "English", RecordedVoice::Use::tuning, "a LibriVox reader"},
    {"codec2-8k/ve9qrp.wav", RecordedVoice::Sex::man, "English", RecordedVoice::Use::tuning, "112 s on the air"},
    {"allison-8k/demo-moreinfo.wav", RecordedVoice::Sex::woman, "English", RecordedVoice::Use::tuning, "15 s of allison-8k"},
    {"allison-8k/vm-msginstruct.wav", RecordedVoice::Sex::woman, "English", RecordedVoice::Use::tuning, "15 s of allison-8k"},
    {"carlo-8k/conf-usermenu.wav", RecordedVoice::Sex::man, "Italian", RecordedVoice::Use::tuning, "15 s of carlo-8k"},
    {"carlo-8k/dir-intro-fn.wav", RecordedVoice::Sex::man, "Italian", RecordedVoice::Use::tuning, "13 s of carlo-8k"},
    {"june-8k/demo-abouttotry.wav", RecordedVoice::Sex::woman, "French", RecordedVoice::Use::tuning, "13 s of june-8k"},
    {"june-8k/dir-intro-fn.wav", RecordedVoice::Sex::woman, "French", RecordedVoice::Use::tuning, "15 s of june-8k"},
    {"menardi-8k/vm-opts-full.wav", RecordedVoice::Sex::woman, "Italian", RecordedVoice::Use::tuning, "13 s of menardi-8k"},
    {"menardi-8k/demo-moreinfo.wav", RecordedVoice::Sex::woman, "Italian", RecordedVoice::Use::tuning, "14 s of menardi-8k"},
    {"codec2-8k/vk5qi.wav", RecordedVoice::Sex::man, "English", RecordedVoice::Use::heldOut, "14 s on the air"},
    {"codec2-8k/mmt1.wav", RecordedVoice::Sex::man, "English", RecordedVoice::Use::heldOut, "4 s, noisy room"},
    {"codec2-8k/hts1a.wav", RecordedVoice::Sex::man, "English", RecordedVoice::Use::heldOut, "3 s"},
    {"codec2-8k/morig.wav", RecordedVoice::Sex::man, "English", RecordedVoice::Use::heldOut, "2 s"},
    {"codec2-8k/cross.wav", RecordedVoice::Sex::man, "English", RecordedVoice::Use::heldOut, "3 s"},
    {"codec2-8k/big_dog.wav", RecordedVoice::Sex::man, "English", RecordedVoice::Use::heldOut, "2.5 s"},
    {"codec2-8k/hts2a.wav", RecordedVoice::Sex::woman, "English", RecordedVoice::Use::heldOut, "3 s"},
    {"codec2-8k/forig.wav", RecordedVoice::Sex::woman, "English", RecordedVoice::Use::heldOut, "1.6 s"},
    {"codec2-8k/f2400.wav", RecordedVoice::Sex::woman, "English", RecordedVoice::Use::unusable, "forig coded"},
    {"codec2-8k/m2400.wav", RecordedVoice::Sex::man, "English", RecordedVoice::Use::unusable, "morig coded"},
    {"codec2-8k/all.wav", RecordedVoice::Sex::man, "English", RecordedVoice::Use::unusable, "the others joined"},
    {"codec2-8k/david4.wav", RecordedVoice::Sex::man, "none", RecordedVoice::Use::unusable, "a modem's tones"},
    {"codec2-8k/vk2tpm_004.wav", RecordedVoice::Sex::man, "none", RecordedVoice::Use::unusable, "a modem's tones"},
    {"codec2-8k/wia_16kHz.wav", RecordedVoice::Sex::woman, "English", RecordedVoice::Use::unusable, "1 s"},
    {"klettres-en-man", RecordedVoice::Sex::man, "English", RecordedVoice::Use::heldOut, "the alphabet"},
    {"klettres-fr-man", RecordedVoice::Sex::man, "French", RecordedVoice::Use::heldOut, "the alphabet"},
    {"klettres-nds-man", RecordedVoice::Sex::man, "Low German", RecordedVoice::Use::heldOut, "the alphabet"},
    {"klettres-lt-man", RecordedVoice::Sex::man, "Lithuanian", RecordedVoice::Use::heldOut, "the alphabet"},
    {"klettres-de-man", RecordedVoice::Sex::man, "German", RecordedVoice::Use::heldOut, "syllables"},
    {"klettres-uk-woman", RecordedVoice::Sex::woman, "Ukrainian", RecordedVoice::Use::heldOut, "syllables"},
    {"klettres-en-gb-woman", RecordedVoice::Sex::woman, "English", RecordedVoice::Use::heldOut, "the alphabet"},
    {"klettres-pt-br-woman", RecordedVoice::Sex::woman, "Portuguese", RecordedVoice::Use::heldOut, "syllables"},
    {"klettres-nl-woman", RecordedVoice::Sex::woman, "Dutch", RecordedVoice::Use::heldOut, "syllables"},
};

// The voice's row; std::invalid_argument for a voice the table lacks.
inline const RecordedVoice& recordedVoice(std::string_view voice) {
  const auto* found = std::find_if(std::begin(recordedVoices), std::end(recordedVoices),
                                   [&](const RecordedVoice& row) { return row.voice == voice; });
  if (found == std::end(recordedVoices)) {
    throw std::invalid_argument("the voice " + std::string(voice) + " is not in the table of recorded voices");
  }
  return *found;
}

// The conversations the diarizer's constants were chosen on (its natural
// conversation tests), and those of one voice answering itself.
inline const std::vector<ConversationPlan>& tuningConversations() {
  static const std::vector<ConversationPlan> plans = {
      {"italian_woman_man_24s", {"carlo-8k", "menardi-8k"}, 24, 41},
      {"french_two_women_24s", {"june-8k", "armelle-8k"}, 24, 43},
      {"french_two_women_2min", {"june-8k", "armelle-8k"}, 120, 44},
      {"spanish_two_women_2min", {"allison-es-8k", "es-co-8k"}, 120, 45},
      {"english_two_men_2min", {"librivox-16k", "codec2-8k/ve9qrp.wav"}, 120, 42},
      {"english_woman_man_2min", {"allison-8k", "librivox-16k"}, 120, 46},
      {"english_three_2min", {"allison-8k", "librivox-16k", "codec2-8k/ve9qrp.wav"}, 120, 47},
      {"italian_woman_man_10min", {"carlo-8k", "menardi-8k"}, 600, 48},
  };
  return plans;
}

inline const std::vector<ConversationPlan>& oneVoiceTuningConversations() {
  static const std::vector<ConversationPlan> plans = {
      {"one_carlo_2min", {"carlo-8k", "carlo-8k"}, 120, 100},
      {"one_armelle_2min", {"armelle-8k", "armelle-8k"}, 120, 103},
      {"one_allison_2min", {"allison-8k", "allison-8k"}, 120, 104},
      {"one_es_co_2min", {"es-co-8k", "es-co-8k"}, 120, 106},
  };
  return plans;
}

// Conversations of tuning voices that, like the held-out codec2 voices,
// have a few seconds of material each (one prompt of 13 to 15 s), so that a
// conversation of minutes replays each voice's phrases many times: one voice
// split into several shows here on voices constants may be chosen on.
inline const std::vector<ConversationPlan>& replayingTuningConversations() {
  static const std::vector<ConversationPlan> plans = {
      {"replay_woman_man_2min", {"allison-8k/demo-moreinfo.wav", "carlo-8k/conf-usermenu.wav"}, 120, 301},
      {"replay_two_women_2min", {"june-8k/demo-abouttotry.wav", "menardi-8k/vm-opts-full.wav"}, 120, 302},
      {"replay_one_woman_2min", {"allison-8k/vm-msginstruct.wav", "allison-8k/vm-msginstruct.wav"}, 120, 303},
      {"replay_two_men_2min", {"carlo-8k/dir-intro-fn.wav", "codec2-8k/ve9qrp.wav"}, 120, 304},
      {"replay_two_women_6min", {"june-8k/dir-intro-fn.wav", "menardi-8k/demo-moreinfo.wav"}, 360, 305},
      {"replay_one_man_6min", {"carlo-8k/dir-intro-fn.wav", "carlo-8k/dir-intro-fn.wav"}, 360, 306},
      {"replay_woman_man_6min", {"menardi-8k/vm-opts-full.wav", "carlo-8k/conf-usermenu.wav"}, 360, 307},
      {"replay_man_returns_after_woman_2min", {"carlo-8k/conf-usermenu.wav", "allison-8k/demo-moreinfo.wav"}, 120, 308,
       {40, 35, 40}},
      {"replay_man_returns_after_man_2min", {"carlo-8k/dir-intro-fn.wav", "codec2-8k/ve9qrp.wav"}, 120, 309,
       {40, 35, 40}},
  };
  return plans;
}

// Conversations of held-out voices only: a woman and a man, two men, two
// women and three speakers in natural turn-taking (where each speaker comes
// back after the other many times), from 24 s to six minutes; one voice
// answering itself; and one speaker who comes back after the other has
// spoken for a while (A, B, A) at 20 s and at two minutes.
inline const std::vector<ConversationPlan>& heldOutConversations() {
  static const std::vector<ConversationPlan> plans = {
      {"held_woman_man_24s", {"codec2-8k/hts2a.wav", "codec2-8k/vk5qi.wav"}, 24, 201},
      {"held_two_men_24s", {"codec2-8k/mmt1.wav", "codec2-8k/vk5qi.wav"}, 24, 202},
      {"held_two_women_24s", {"codec2-8k/hts2a.wav", "codec2-8k/forig.wav"}, 24, 203},
      {"held_woman_man_2min", {"codec2-8k/forig.wav", "codec2-8k/hts1a.wav"}, 120, 204},
      {"held_two_men_2min", {"codec2-8k/cross.wav", "codec2-8k/vk5qi.wav"}, 120, 205},
      {"held_three_2min", {"codec2-8k/hts2a.wav", "codec2-8k/vk5qi.wav", "codec2-8k/mmt1.wav"}, 120, 206},
      {"held_woman_man_6min", {"codec2-8k/hts2a.wav", "codec2-8k/vk5qi.wav"}, 360, 207},
      {"held_two_men_6min", {"codec2-8k/big_dog.wav", "codec2-8k/vk5qi.wav"}, 360, 208},
      {"held_one_man_2min", {"codec2-8k/vk5qi.wav", "codec2-8k/vk5qi.wav"}, 120, 209},
      {"held_one_woman_24s", {"codec2-8k/hts2a.wav", "codec2-8k/hts2a.wav"}, 24, 210},
      {"held_man_returns_after_woman_20s", {"codec2-8k/vk5qi.wav", "codec2-8k/hts2a.wav"}, 20, 211, {5.5, 5.5, 7.5}},
      {"held_man_returns_after_man_20s", {"codec2-8k/vk5qi.wav", "codec2-8k/hts1a.wav"}, 20, 212, {5.5, 5.5, 7.5}},
      {"held_man_returns_after_woman_2min", {"codec2-8k/vk5qi.wav", "codec2-8k/hts2a.wav"}, 120, 213, {40, 35, 40}},
      {"held_man_returns_after_man_2min", {"codec2-8k/vk5qi.wav", "codec2-8k/mmt1.wav"}, 120, 214, {40, 35, 40}},
      {"letters_woman_man_24s", {"klettres-uk-woman", "klettres-en-man"}, 24, 221},
      {"letters_two_men_24s", {"klettres-fr-man", "klettres-lt-man"}, 24, 222},
      {"letters_two_women_24s", {"klettres-nl-woman", "klettres-pt-br-woman"}, 24, 223},
      {"letters_woman_man_2min", {"klettres-en-gb-woman", "klettres-de-man"}, 120, 224},
      {"letters_two_women_2min", {"klettres-uk-woman", "klettres-en-gb-woman"}, 120, 225},
      {"letters_woman_man_6min", {"klettres-pt-br-woman", "klettres-fr-man"}, 360, 226},
      {"letters_two_men_6min", {"klettres-nds-man", "klettres-en-man"}, 360, 227},
      {"letters_one_man_2min", {"klettres-lt-man", "klettres-lt-man"}, 120, 228},
      {"letters_one_woman_24s", {"klettres-nl-woman", "klettres-nl-woman"}, 24, 229},
      {"letters_man_returns_after_woman_20s", {"klettres-de-man", "klettres-nl-woman"}, 20, 230, {5.5, 5.5, 7.5}},
      {"letters_man_returns_after_man_20s", {"klettres-en-man", "klettres-nds-man"}, 20, 231, {5.5, 5.5, 7.5}},
      {"letters_woman_returns_after_woman_20s", {"klettres-uk-woman", "klettres-pt-br-woman"}, 20, 232, {5.5, 5.5, 7.5}},
      {"letters_man_returns_after_woman_2min", {"klettres-fr-man", "klettres-uk-woman"}, 120, 233, {40, 35, 40}},
      {"letters_man_returns_after_man_2min", {"klettres-lt-man", "klettres-de-man"}, 120, 234, {40, 35, 40}},
  };
  return plans;
}

// The speakers a conversation holds: one where a voice answers itself.
inline std::size_t speakerCountOf(const ConversationPlan& plan) {
  return std::set<std::string>(plan.voices.begin(), plan.voices.end()).size();
}

// A diarization of a conversation scored against its reference (collar
// 0.25 s on each side of every reference boundary), beside the same speech
// called one speaker.
struct ConversationScore {
  double derPercent = 0;
  double oneSpeakerPercent = 0;
  std::size_t speakers = 0;  // found
  std::size_t expected = 0;  // the conversation holds
  bool isWorseThanOneSpeaker() const { return derPercent > oneSpeakerPercent; }
  bool hasRightCount() const { return speakers == expected; }
};

// The hypothesis's speech as one speaker: overlapping turns merged.
inline std::vector<SpeakerTurn> asOneSpeaker(const std::vector<SpeakerTurn>& hypothesis) {
  std::vector<DiarizationScorer::Interval> speech;
  for (const auto& turn : hypothesis) speech.push_back({turn.start, turn.end});
  std::vector<SpeakerTurn> oneSpeaker;
  for (const auto& stretch : DiarizationScorer::support(speech)) oneSpeaker.push_back({"S1", stretch.start, stretch.end});
  return oneSpeaker;
}

inline ConversationScore scoreConversation(const ConversationPlan& plan, const NaturalDialogue& dialogue,
                                           const std::vector<SpeakerTurn>& hypothesis) {
  const DiarizationScorer scorer(0.5);
  ConversationScore score;
  score.derPercent = 100 * scorer.score(dialogue.reference, hypothesis).der();
  score.oneSpeakerPercent = 100 * scorer.score(dialogue.reference, asOneSpeaker(hypothesis)).der();
  std::set<std::string> found;
  for (const auto& turn : hypothesis) found.insert(turn.speakerId);
  score.speakers = found.size();
  score.expected = speakerCountOf(plan);
  return score;
}

}  // namespace dedava::testing
