// Where a clip ends after its last word. WordTailPad pads the end by up to
// half a second but never into the next speech; QuietTail pulls a padded end
// back to where the sound has died down, as long as the clip keeps the same
// words.
#pragma once

#include "transcript/loudness_envelope.h"
#include "transcript/transcript.h"

#include <optional>
#include <string>
#include <vector>

namespace dedava {

namespace QuietTail {

inline constexpr float quietBelowPeak = 30;   // dB under the last word's peak
inline constexpr float quietAboveFloor = 8;   // dB over the local floor
inline constexpr float minimumSignal = 15;    // the threshold must be this far under the peak
inline constexpr double floorContext = 3.0;   // seconds either side of the word end
inline constexpr int minimumQuiet = 10;       // frames (0.1 s)
inline constexpr double keep = 0.15;          // seconds of quiet the clip keeps
inline constexpr double margin = 0.05;        // seconds before the quiet stretch ends

// The quiet end after the last word, never before the word end nor after
// the padded end; none when the envelope lacks the last word's frames.
std::optional<double> end(double lastWordStart, double lastWordEnd, double paddedEnd, const LoudnessEnvelope& envelope);

// The quiet end when cutting there keeps the clip's spoken words, else the
// padded end; none when `end` gives none.
std::optional<double> clipEnd(double start, double lastWordStart, double lastWordEnd, double paddedEnd,
                              const Transcript& transcript, const LoudnessEnvelope& envelope);

// Linear-interpolated percentile (p in 0...1) of the levels; -120 for none.
float percentile(std::vector<float> values, double p);

}  // namespace QuietTail

namespace WordTailPad {

inline constexpr double seconds = 0.5;

// "tail-pad:0.500;unread-clamp-f32;played-words": part of the clip reader's
// identity digests, so readings made under another pad rule are not reused.
const std::string& digestComponent();

// The padded end after a word end: at most `seconds` later, never past the
// media end nor into the next speech, never before the word end.
double paddedEnd(double wordEnd, const Transcript& transcript, double sourceWallDuration);
double paddedEnd(double wordEnd, std::optional<double> nextSpeechStart, double mediaEnd);

// The start of the next speech at or after a time: a segment start, a word
// not yet heard, or an unread range that may hold sound. Starts compare as
// 32-bit floats, so a start equal to the time at that precision counts.
std::optional<double> padBarrier(double after, const Transcript& transcript);

}  // namespace WordTailPad

}  // namespace dedava
