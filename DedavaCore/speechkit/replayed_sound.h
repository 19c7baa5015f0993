// Sound that a recording plays more than once: a jingle, a looped intro, a
// phrase cut in again. Measured on its own, a replayed stretch is always
// like itself, so a model fitted to one copy and scored on another looks as
// if it had learnt something general about the voice. Whoever fits on one
// part of the sound and scores on another keeps every copy of a replayed
// stretch on one side.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace dedava::replayed_sound {

// Per row of features (rows × dimensions values, the first `compared` of a
// row the ones compared, in the order of frames; frames[r] is row r's 10 ms
// frame), the replayed stretch it belongs to, numbered from 0; -1 for a row
// that no other row repeats. A stretch of at least 0.2 s of consecutive
// frames that lies within `nearness` of a stretch elsewhere (the mean
// squared difference per compared value, in units of that value's spread
// over all rows) is a copy of it, and is followed on frame by frame while it
// stays near; copies and the consecutive frames of one copy share their
// number. Copies of a phrase cut in again through a telephone line at any
// offset lie 0.1 to 0.3 apart, other speech of the same voice about 2: on
// the test conversations 0.3 marks nearly every copy, and 0.6 or 1 hardly
// more.
std::vector<int> replayedStretches(std::span<const float> rows, std::size_t dimensions, std::size_t compared,
                                   std::span<const std::size_t> frames, double nearness = 0.3);

// The two halves that rows labelled with voices (negative for none) fall
// into when each voice's stretches alternate between them: a stretch is a
// run of one voice's rows, or every copy of a replayed stretch
// (replayedStretches), which takes its half where it is first heard. Half 1
// for the first stretch of each voice.
std::vector<int> alternatingHalves(std::span<const int> voice, std::span<const int> replayed);

}  // namespace dedava::replayed_sound
