/*
 * Pins down how a sync run reports on itself: whether its evidence is incomplete, how durations
 * and rejection notes read, and when debug lines are written. The cases build index coverage
 * entries by hand, so nothing is decoded. The debug test changes the process environment and the
 * global log sink, and puts both into a neutral state at the end.
 */
#include "audiosync/audio_source_sync_resolver.h"
#include "audiosync/audio_sync_records.h"
#include "foundation/core_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace dedava {
namespace {

// The ID is random because no expectation here depends on it.
AudioSync::CandidateIndexCoverage coverage(std::string path, std::optional<double> expected, double indexedThrough,
                                           bool reachedEnd, std::optional<std::string> failure = std::nullopt) {
  return {Uuid::random(), std::move(path), expected, indexedThrough, reachedEnd, std::move(failure)};
}

TEST(AudioSyncRecords, EvidenceIncomplete) {
  struct Case {
    const char* what;
    std::vector<AudioSync::CandidateIndexCoverage> entries;
    bool expected;
  };
  // Only an entry that didn't reach its end makes the evidence incomplete. A failure text on one
  // that did changes nothing, and a single short entry among complete ones is enough.
  const Case cases[] = {
      {"no coverage", {}, false},
      {"all read to the end, one with a failure", {coverage("/a.wav", 60, 60, true), coverage("/b.wav", 60, 60, true, "cancelled")}, false},
      {"one stopped short among many",
       {coverage("/a.wav", 60, 60, true), coverage("/b.wav", 60, 20, false), coverage("/c.wav", 9, 9, true)},
       true},
  };
  for (const auto& c : cases) {
    AudioSync::Report report;
    report.indexCoverage = c.entries;
    EXPECT_EQ(report.evidenceIncomplete(), c.expected) << c.what;
    // The same question is asked again with a choice in place, since finding a match must not hide
    // that a recording was only partly read.
    AudioSync::Choice choice;  // no drift given
    choice.sourceMediaPath = "/a.wav";
    choice.offset = 1.5;
    report.choice = choice;
    EXPECT_EQ(report.evidenceIncomplete(), c.expected) << c.what;
    EXPECT_EQ(report.choice->driftRate, 0);
  }
}

// Seconds are cut, not rounded: 3599.9 stays 59:59. Hours appear from 3600 on, and only then are
// minutes padded: 36061 = 10 * 3600 + 60 + 1 gives 10:01:01. Negative and NaN input read as 0:00.
TEST(AudioSourceSyncResolver, DurationLabel) {
  const std::pair<double, const char*> cases[] = {{0, "0:00"},       {65.4, "1:05"},      {120, "2:00"},
                                                  {3599.9, "59:59"}, {3600, "1:00:00"},   {-5, "0:00"},
                                                  {36061, "10:01:01"}, {std::nan(""), "0:00"}};
  for (const auto& [seconds, label] : cases) EXPECT_EQ(AudioSourceSyncResolver::durationLabel(seconds), label) << seconds;
}

TEST(AudioSourceSyncResolver, RejectionReasonNotes) {
  struct Case {
    AudioSync::CandidateIndexCoverage entry;
    std::string note;
  };
  // An entry indexed through 0 "could not be indexed"; a later point gives "only indexed to" with
  // its label. The failure text, if there is one, replaces the default wording, and it earns a
  // note even when the end was reached, as for cut.wav. A complete entry without a failure adds
  // nothing.
  const Case cases[] = {
      {coverage("/s/zoom.wav", 120, 65.4, false), " zoom.wav only indexed to 1:05 (stopped short of its 2:00 duration), so it was not tested."},
      {coverage("/s/lav.wav", std::nullopt, 0, false), " lav.wav could not be indexed (decode failed)."},
      {coverage("/s/ok.wav", 120, 120, true), ""},
      {coverage("/s/cut.wav", 120, 120, true, "decoded no samples before expected duration"),
       " cut.wav only indexed to 2:00 (decoded no samples before expected duration), so it was not tested."},
      {coverage("/s/bad.mp4", 30, 0, false, "decode error: ffmpeg failed"), " bad.mp4 could not be indexed (decode error: ffmpeg failed)."},
  };
  std::vector<AudioSync::CandidateIndexCoverage> all;
  std::string everything = "No recording matched.";
  for (const auto& c : cases) {
    EXPECT_EQ(AudioSourceSyncResolver::rejectionReason("No recording matched.", {c.entry}), "No recording matched." + c.note);
    all.push_back(c.entry);
    // Each note brings its own leading space, so the joined text is the reason followed by the
    // notes in entry order.
    everything += c.note;
  }
  EXPECT_EQ(AudioSourceSyncResolver::rejectionReason("No recording matched.", all), everything);
}

// The variable changes between calls within one process, so debugLog must read it on every call
// rather than remember the first value.
TEST(AudioSourceSyncResolver, DebugLinesOnlyWhenTheSwitchIsExactlyOne) {
  std::vector<std::string> lines;
  CoreLog::setSinkForTesting([&](const std::string& line) { lines.push_back(line); });
  struct Case {
    const char* value;  // nullptr: unset
    bool writes;
  };
  const Case cases[] = {{nullptr, false}, {"true", false}, {"01", false}, {"", false}, {"1", true}};
  for (const auto& c : cases) {
    if (c.value)
      setenv(AudioSourceSyncResolver::debugVariable, c.value, 1);
    else
      unsetenv(AudioSourceSyncResolver::debugVariable);
    lines.clear();
    // Counts calls of the message builder, which must not run at all while the switch is off.
    int builds = 0;
    AudioSourceSyncResolver::debugLog([&] {
      ++builds;
      return std::string("fine point camera=1.0");
    });
    EXPECT_EQ(builds, c.writes ? 1 : 0) << (c.value ? c.value : "unset");
    EXPECT_EQ(lines, c.writes ? std::vector<std::string>{"[audio-source-debug] fine point camera=1.0\n"}
                              : std::vector<std::string>{});
  }
  unsetenv(AudioSourceSyncResolver::debugVariable);
  // The sink refers to the local vector, so it has to go before that vector does.
  CoreLog::setSinkForTesting({});
}

}  // namespace
}  // namespace dedava
