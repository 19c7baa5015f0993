/*
 * Checks how recordings become transcripts, using real helper processes and synthetic audio in
 * place of a real model. One test feeds 25 minutes of generated tone bursts straight to
 * NemotronTranscriber::read and assemble, then recomputes windows, words, coverage and the summary
 * line independently and compares them. The fixture tests go through the engine's transcribe call
 * and look at what it leaves behind: helper processes, scratch files, stages and notices. Helpers
 * are steered through environment variables, which must be set before a helper starts, and they
 * write a record folder from which the tests learn process ids and requests.
 */
#include "foundation/format.h"
#include "foundation/process.h"
#include "foundation/uuid.h"
#include "media/media_file.h"
#include "media/source_audio.h"
#include "speechkit/energy_voice_activity.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"
#include "transcript/missed_speech_audit.h"
#include "transcript/speech_chunking.h"
#include "transcription/nemotron_speech_binary.h"
#include "transcription/nemotron_transcriber.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <thread>

namespace dedava {
namespace {
namespace fs = std::filesystem;
using testing::ScratchFolder;
using testing::testMedia;

constexpr double rate = 16000;
// Longer than any block the repetition check looks for.
const char* const sentence = "we walked down to the harbour and watched the boats come in slowly.";

// Sets environment variables for the helpers started inside its lifetime and
// restores the earlier values afterwards.
class HelperEnvironment {
 public:
  using Values = std::vector<std::pair<std::string, std::string>>;
  // Saves the earlier value before overwriting it, with nullopt standing for a variable that was
  // not set at all. Give each name once per object: a repeated name would save the value set a
  // moment before as its earlier one.
  explicit HelperEnvironment(const Values& values) {
    for (const auto& [name, value] : values) {
      const char* earlier = std::getenv(name.c_str());
      earlier_.emplace_back(name, earlier ? std::optional<std::string>(earlier) : std::nullopt);
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  // Objects nest: a test's own instance is destroyed before the fixture's, so it puts back the
  // fixture's values and not those of the shell. An engine that may still start a helper has to
  // live inside the object's scope.
  ~HelperEnvironment() {
    for (const auto& [name, value] : earlier_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        // A variable that did not exist is removed again, because setting it to an empty string
        // would still leave it visible to later helpers.
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> earlier_;
};

// The short poll keeps many helper starts quick, while the 30 s deadline leaves ample room for the
// start delays of 1500 and 3000 ms that some tests ask for.
NemotronSpeechServer::Timing fastTiming() {
  NemotronSpeechServer::Timing timing;
  timing.readyPollInterval = std::chrono::milliseconds(50);
  timing.readyDeadline = std::chrono::seconds(30);
  return timing;
}

// Model files of the test's own pins; the stand-in helper never reads them.
class TestInstaller final : public NemotronSpeechModelInstalling {
 public:
  explicit TestInstaller(fs::path folder) : folder_(std::move(folder)) {}
  NemotronSpeechModels::Pins pins() const override {
    return {"example-org/test-decoder", "feedfacefeedfacefeedfacefeedfacefeedface", std::string(64, 'd'),
            std::string(64, 'e')};
  }
  // Writes both files anew on each call, so the returned paths exist when a server is given them.
  // The folder must already exist, since an output stream does not create directories. The
  // progress callback may be empty, as it is where the tone-burst test calls this directly.
  NemotronSpeechModels::Installed ensureAvailable(const ProgressCallback& progress, const TaskContext&) override {
    calls += 1;
    NemotronSpeechModels::Installed installed{folder_ / "decoder.gguf", folder_ / "encoder.gguf"};
    std::ofstream(installed.decoder) << "decoder";
    std::ofstream(installed.encoder) << "encoder";
    if (progress) progress({14, 14, std::nullopt, std::nullopt});
    return installed;
  }
  // Atomic because the engine may run on a test's own thread; the refusal test reads it to prove
  // that the installer was never asked.
  std::atomic<int> calls{0};

 private:
  fs::path folder_;
};

// Returns the POST requests of one helper in the order they were written, so their number can be
// compared with the number of transcribe calls. A file that can't be opened gives an empty list,
// while a line that isn't valid JSON throws.
std::vector<nlohmann::json> requestLines(const fs::path& folder, std::int32_t pid) {
  std::ifstream stream(folder / (formatInteger(pid) + "-requests.jsonl"));
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(stream, line);) {
    auto json = nlohmann::json::parse(line);
    if (json.at("method") == "POST") lines.push_back(std::move(json));
  }
  return lines;
}

// Counts helpers ever started, not those still running, because a record stays behind after its
// process ends. For example, 4711.json yields 4711, while 4711-requests.jsonl has another
// extension and is passed over. Directory order is unspecified, so callers must not take the last
// entry for the newest helper.
std::vector<std::int32_t> launchedHelpers(const fs::path& folder) {
  std::vector<std::int32_t> pids;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (entry.path().extension() == ".json" && name.find("-requests") == std::string::npos) {
      pids.push_back(std::stoi(entry.path().stem().string()));
    }
  }
  return pids;
}

// Signal 0 delivers nothing and just checks that the process exists. An ended child that has not
// been waited for still exists in this sense, so a false result also shows that the helper was
// reaped.
bool isAlive(std::int32_t pid) { return kill(pid, 0) == 0; }

// ---- a 25-minute recording of tone bursts read through the helper -------------------

struct BurstRecording {
  std::vector<float> samples;
  std::vector<TranscriptCoverageRange> bursts;  // every burst, in time order
  std::vector<double> pitches;                  // of each burst
};

// 0.3 s bursts every 2 s over faint, uneven noise; 1 kHz, except the bursts
// starting at the times given with their own pitch.
BurstRecording burstRecording(double seconds, const std::map<double, double>& otherPitches) {
  BurstRecording recording;
  recording.samples.resize(static_cast<std::size_t>(seconds * rate));
  // The fixed seed makes the noise, and with it the window cuts, the same on every run.
  std::uint32_t state = 12345;
  for (auto& sample : recording.samples) {
    state = state * 1664525u + 1013904223u;
    // The top 24 bits divided by 2^24 give a value from 0 up to but not including 1, so the noise
    // stays below 0.002, far under the burst peak of 0.3. Its unevenness gives the search for the
    // quietest point something to find.
    sample = 0.002f * static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
  }
  // The bound keeps the last burst wholly inside the samples. With 1500 seconds the last start is
  // 1499, since 1499.3 is below 1500, which makes 750 bursts.
  for (double start = 1.0; start + 0.3 < seconds; start += 2.0) {
    const auto other = otherPitches.find(start);
    const double pitch = other == otherPitches.end() ? 1000 : other->second;
    recording.bursts.push_back({start, start + 0.3});
    recording.pitches.push_back(pitch);
    const auto first = static_cast<std::size_t>(std::llround(start * rate));
    for (std::size_t i = 0; i < static_cast<std::size_t>(0.3 * rate); ++i) {
      // The tone replaces the noise instead of being added to it, over 4800 samples per burst.
      recording.samples[first + i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * pitch * i / rate));
    }
  }
  return recording;
}

// Passes windows on and keeps the replies.
class RecordingRecognizer final : public NemotronRecognizing {
 public:
  explicit RecordingRecognizer(NemotronRecognizing& inner) : inner_(inner) {}
  // The inner call runs before anything is stored, so a call that throws adds to neither list and
  // replies and lengths keep matching by index. The inner recognizer is held by reference and must
  // outlive this object.
  NemotronReading transcribe(std::span<const float> samples, const std::string& instruction,
                             const TaskContext& task) override {
    replies.push_back(inner_.transcribe(samples, instruction, task));
    lengths.push_back(samples.size());
    return replies.back();
  }
  std::vector<NemotronReading> replies;
  std::vector<std::size_t> lengths;

 private:
  NemotronRecognizing& inner_;
};

// The quietest sample of the first 0.1 s window with the smallest magnitude in [low, high).
std::int64_t quietestPoint(const std::vector<float>& samples, std::int64_t low, std::int64_t high) {
  double best = INFINITY;
  std::int64_t at = low;
  for (std::int64_t start = low; start + 1600 <= high; ++start) {
    double sum = 0;
    for (std::int64_t i = start; i < start + 1600; ++i) sum += std::fabs(samples[static_cast<std::size_t>(i)]);
    if (sum < best) {
      best = sum;
      at = start;
    }
  }
  std::int64_t quietest = at;
  for (std::int64_t i = at; i < at + 1600; ++i) {
    if (std::fabs(samples[static_cast<std::size_t>(i)]) < std::fabs(samples[static_cast<std::size_t>(quietest)])) quietest = i;
  }
  return quietest;
}

TEST(SpeechTranscriberReading, TwentyFiveMinutesOfToneBurstsThroughTheHelper) {
  ScratchFolder folder("tone-bursts");
  HelperEnvironment environment({{"DEDAVA_TEST_SPEECH_MODE", "acoustic"},
                                 {"DEDAVA_TEST_SPEECH_SCRIPT", sentence},
                                 {"DEDAVA_TEST_SPEECH_RECORD", folder.path().string()}});
  const double duration = 1500;
  // The helper answers a window holding the 3 kHz burst unaligned, one
  // holding the 2 kHz burst with a word repeated 20 times, one holding the
  // 2.5 kHz burst with the whole output budget spent, and one holding the
  // 3.5 kHz burst empty.
  const double unalignedAt = 301.0;
  const double repeatedAt = 701.0;
  const double emptyAt = 1101.0;
  const double budgetAt = 1401.0;
  const auto recording =
      burstRecording(duration, {{unalignedAt, 3000}, {repeatedAt, 2000}, {emptyAt, 3500}, {budgetAt, 2500}});
  // The installer writes into the same folder as the helper's records; launchedHelpers and
  // requestLines tell the files apart by name.
  TestInstaller installer(folder.path());
  NemotronSpeechServer server(NemotronSpeechBinary::resolve(), installer.ensureAvailable({}, {}),
                              folder.path() / "helper.log", {}, fastTiming());

  const auto detected = TranscriptDetectedSpeech::make("tone-bursts", "test", duration, recording.bursts);
  const auto spans = SpeechChunking::spans(detected.ranges, duration);
  ASSERT_EQ(spans.size(), 1u);
  RecordingRecognizer recognizer(server);
  const auto result = NemotronTranscriber::read(spans, detected.ranges, InMemorySamples(recording.samples), recognizer,
                                                std::nullopt, {});
  const auto identity = NemotronTranscriber::transcriptionIdentity(installer.pins(), std::nullopt);
  const auto assembly = NemotronTranscriber::assemble(result, spans.size(), detected, duration, std::nullopt, identity);
  // The process id names the request file, so it is read before the server is stopped.
  const auto requests = requestLines(folder.path(), server.pid());
  server.stop();

  // Windows of at most 600 s, each ending in the quietest tenth of a second
  // of its last five seconds (or at the span's end). The first request of
  // every level-0 window follows the rereads of the one before.
  ASSERT_EQ(requests.size(), recognizer.lengths.size());
  // Rebuilds the expected cuts from the samples alone. For a window starting at sample 0, full is
  // 9,600,000 and the cut is sought from 9,520,000 on, that is between 595 and 600 s. Two such
  // windows leave roughly 300 s of the 1500 s for the third, which ends at the span's end without
  // a search.
  std::int64_t cursor = std::llround(spans[0].start * rate);
  const std::int64_t spanEnd = std::llround(spans[0].end * rate);
  std::vector<std::int64_t> levelZeroEnds;
  while (cursor < spanEnd) {
    const std::int64_t full = cursor + 600 * 16000;
    const std::int64_t end = full >= spanEnd ? spanEnd : quietestPoint(recording.samples, full - 80000, full);
    cursor = full >= spanEnd ? spanEnd : end;
    levelZeroEnds.push_back(end);
  }
  ASSERT_EQ(levelZeroEnds.size(), 3u);
  // Level-0 windows are the requests longer than a level-1 window; each
  // starts where the one before ended, whatever was reread in between.
  std::vector<std::int64_t> observedEnds;
  std::int64_t position = std::llround(spans[0].start * rate);
  for (const auto& request : requests) {
    const std::int64_t length = request.at("samples");
    EXPECT_LE(length, 600 * 16000);
    // Rereads go over audio that a longer window has already covered, so adding their lengths
    // would push the position too far. The limit is 1,920,000 samples, and even the last full
    // window of about 300 s lies well above it.
    if (length <= 120 * 16000) continue;
    position += length;
    observedEnds.push_back(position);
  }
  EXPECT_EQ(observedEnds, levelZeroEnds);

  // One word per burst at the burst's times, except where the reading gave
  // up: the unaligned and the repeating windows are unread at the shortest
  // level; the spent budget is continued after its last sentence end.
  ASSERT_EQ(result.unread.size(), 2u);
  // Listed in time order, because the loop matches them to the unread ranges by index.
  const std::vector<std::pair<std::string, double>> givenUp{{"nemotron.unaligned", unalignedAt},
                                                           {"nemotron.repetition", repeatedAt}};
  for (std::size_t i = 0; i < givenUp.size(); ++i) {
    const auto& range = result.unread[i];
    EXPECT_EQ(range.criterion, givenUp[i].first);
    EXPECT_EQ(range.attemptCount, 3);
    // One bad burst may cost at most 30 s of a window of up to 600 s, which is about 15 bursts at
    // one every 2 s. The two comparisons below make sure that the burst that caused it lies wholly
    // inside the range.
    EXPECT_LE(range.end - range.start, 30.0);
    EXPECT_LT(range.start, givenUp[i].second);
    EXPECT_GT(range.end, givenUp[i].second + 0.3);
  }
  EXPECT_GE(result.continuations, 1);
  ASSERT_EQ(result.emptyReadings.size(), 1u);
  const auto silent = result.emptyReadings[0];
  EXPECT_LE(silent.end - silent.start, 30.0);
  EXPECT_LT(silent.start, emptyAt);
  EXPECT_GT(silent.end, emptyAt + 0.3);
  std::vector<TranscriptCoverageRange> expectedWords;
  for (const auto& burst : recording.bursts) {
    // A burst counts as lost when it lies completely inside an unread or empty range. One that
    // merely touches such a range is still expected to have its word.
    auto inside = [&burst](double start, double end) { return burst.start >= start && burst.end <= end; };
    const bool lost = inside(result.unread[0].start, result.unread[0].end) ||
                      inside(result.unread[1].start, result.unread[1].end) || inside(silent.start, silent.end);
    if (!lost) expectedWords.push_back(burst);
  }
  std::vector<TranscriptWord> words;
  for (const auto& span : result.spanWords) words.insert(words.end(), span.begin(), span.end());
  // Stops the test on a mismatch, since the loop below indexes both lists with the same counter.
  ASSERT_EQ(words.size(), expectedWords.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Allows a time to be off by 10 ms, with a little extra so that floating-point error does not
    // fail a difference of exactly that size.
    EXPECT_NEAR(words[i].start, expectedWords[i].start, 0.0101) << i;
    EXPECT_NEAR(words[i].end, expectedWords[i].end, 0.0101) << i;
  }

  // Coverage: the union of the sentence segments, the rest uncovered.
  const auto& coverage = *assembly.transcript.coverage();
  std::vector<TranscriptCoverageRange> covered;
  for (const auto& segment : assembly.transcript.segments()) {
    // Relies on segments sorted by start. Touching segments join too: 1 to 5 and 5 to 9 become 1
    // to 9. Taking the larger end keeps a segment lying inside an earlier one from shortening the
    // range.
    if (!covered.empty() && segment.start <= covered.back().end) {
      covered.back().end = std::max(covered.back().end, segment.end);
    } else {
      covered.push_back({segment.start, segment.end});
    }
  }
  double coveredSeconds = 0;
  std::vector<TranscriptCoverageRange> gaps;
  double at = 0;
  for (const auto& range : covered) {
    coveredSeconds += range.end - range.start;
    // The gaps are the complement of the covered ranges. Covered time from 1 to 9 gives a gap from
    // 0 to 1, and the next gap starts at 9; a range starting at 0 adds no empty gap in front.
    if (range.start > at) gaps.push_back({at, range.start});
    at = range.end;
  }
  // Added without a check because the last burst ends at 1499.3 s, leaving a stretch at the end of
  // the recording.
  gaps.push_back({at, duration});
  EXPECT_NEAR(coverage.coveredDuration, coveredSeconds, 1e-6);
  // Compares the ranges exactly, so the boundaries must be the segments' own times and not rounded
  // copies.
  EXPECT_EQ(coverage.uncoveredRanges, gaps);
  EXPECT_EQ(coverage.modelReportedNoSpeechRanges, std::vector<TranscriptCoverageRange>{silent});
  EXPECT_EQ(coverage.unreadRanges, result.unread);

  double speech = 0;
  // Adds 750 lengths of about 0.3 s one after another. The total is printed in shortest decimal
  // form, where a different order of adding could show up in the last digits.
  for (const auto& burst : detected.ranges) speech += burst.end - burst.start;
  // The missed speech is the audit's own figure; the line only reports it.
  const auto audit = MissedSpeechAudit::compare(detected.ranges, assembly.transcript.segments(), duration);
  std::string tags;
  for (std::size_t i = 0; i < recognizer.replies.size(); ++i) {
    // One tag per reply, rereads included, in the order of the calls. An unaligned reply counts as
    // 1 even when it has no words.
    tags += std::string(i ? ", " : "") + (recognizer.replies[i].words.empty() && !recognizer.replies[i].unaligned ? "0" : "1");  // empty replies name nobody
  }
  // Drops the fraction instead of rounding, so 12.9 prints as 12.
  const auto seconds = [](double value) { return formatInteger(static_cast<std::int64_t>(value)); };
  std::string unreadList;
  for (const auto& range : result.unread) {
    unreadList += std::string(unreadList.empty() ? "" : ", ") + "\"" + range.criterion + "@" + seconds(range.start) + "s+" +
                  seconds(range.end - range.start) + "s\"";
  }
  // The whole line is compared as text, so a change to its wording, field order or number format
  // has to be made here as well.
  EXPECT_EQ(assembly.summaryLine,
            "NemotronTranscriber: spans=1 readings=" + formatInteger(static_cast<std::int64_t>(requests.size())) +
                " words=" + formatInteger(static_cast<std::int64_t>(words.size())) +
                " emptyReadings=1 cutShort=8 continuations=1 rereadInPieces=2 unread=[" + unreadList +
                "] speakerTagsPerReading=[" +
                tags + "] sourceLanguage=auto detectedSpeech=" + formatShortestDecimal(speech) +
                "s missedSpeech=" + formatShortestDecimal(audit.missedSpeechDuration()) + "s missedSpeechAtLeast2s=" +
                formatShortestDecimal(audit.missedSpeechDuration(2.0)) + "s language=en");
}

// ---- transcribe end to end -----------------------------------------------------------

struct RunNotices {
  std::vector<TranscriberLifecycle> notices;
  std::vector<double> progress;
};

class SpeechTranscriberTest : public ::testing::Test {
 protected:
  // The folder comes first among the members because the installer and the environment are built
  // from its path. Members are destroyed in reverse, so the variables are restored before the
  // folder goes. Records and scratch have folders of their own, which lets an empty scratch folder
  // mean that no working audio remains.
  SpeechTranscriberTest()
      : folder_("speech-transcriber"),
        installer_(std::make_shared<TestInstaller>(folder_.path())),
        environment_({{"DEDAVA_TEST_SPEECH_MODE", "acoustic"},
                      {"DEDAVA_TEST_SPEECH_SCRIPT", sentence},
                      {"DEDAVA_TEST_SPEECH_RECORD", record().string()}}) {
    fs::create_directories(record());
    fs::create_directories(scratch());
  }

  fs::path record() const { return folder_.path() / "record"; }
  fs::path scratch() const { return folder_.path() / "scratch"; }

  // Passing false leaves the engine's default voice detector in place, and true swaps in the
  // energy detector, which suits recordings of plain tones. The options refer back to the fixture,
  // so the engine must not outlive it.
  std::unique_ptr<NemotronTranscriber> transcriber(bool energyDetector) {
    NemotronTranscriber::Options options;
    options.scratchDirectory = scratch();
    options.serverTiming = fastTiming();
    if (energyDetector) options.voiceActivity = [] { return std::make_unique<EnergyVoiceActivityDetector>(); };
    options.recordStage = [this](std::string_view stage, const TaskContext& task,
                                 const std::function<void(const TaskContext&)>& operation) {
      // The lock is held while the stage runs, so a stage must not open another one on the same
      // mutex. The name is stored first, which means a stage that throws is still listed.
      std::lock_guard lock(stagesMutex_);
      stages_.emplace_back(stage);
      operation(task);
    };
    return std::make_unique<NemotronTranscriber>(installer_, folder_.path() / "service", options);
  }

  // The callbacks write into the caller's RunNotices by reference, so it has to live until the
  // call returns. Without a language the engine is left to determine it.
  Transcript transcribe(NemotronTranscriber& engine, const MediaFile& file, RunNotices& run,
                        const std::optional<std::string>& language = std::nullopt, const TaskContext& task = {}) {
    return engine.transcribe(
        file, language, [&run](const TranscriberLifecycle& notice) { run.notices.push_back(notice); },
        [&run](double fraction) { run.progress.push_back(fraction); }, task);
  }

  bool scratchIsEmpty() const { return fs::is_empty(scratch()); }

  ScratchFolder folder_;
  std::shared_ptr<TestInstaller> installer_;
  HelperEnvironment environment_;
  std::mutex stagesMutex_;
  std::vector<std::string> stages_;
};

// The initializer runs once per process, and the file is kept between runs. After a change to the
// spoken text the old file must be deleted, or it goes on being used.
fs::path spokenRecording() {
  static const fs::path file = [] {
    fs::path folder = ZAREVE_TEST_MEDIA_DIR;
    fs::create_directories(folder);
    fs::path spoken = folder / "transcriber-spoken.wav";
    if (!fs::exists(spoken)) {
      // Written under a random name and renamed when finished, so an interrupted or parallel run
      // can't leave half a recording under the final name. If the speech program wrote nothing,
      // the rename throws and the test fails there.
      fs::path partial = folder / (Uuid::random().text() + "-spoken.wav");
      ProcessSpec spec;
      spec.executable = "espeak-ng";
      spec.arguments = {"-w", partial.string(), "We walked down to the harbour and watched the boats come in."};
      auto result = runProcess(spec);
      EXPECT_TRUE(result.exit.succeeded()) << "espeak-ng is needed: " << result.standardErrorTail;
      fs::rename(partial, spoken);
    }
    return spoken;
  }();
  return file;
}

// The tone sounds while the time modulo 2 is below 0.6, which gives six bursts in 12 s, starting
// at 0, 2, 4, 6, 8 and 10. The escaped commas keep the filter parser from reading them as
// separators between filters.
fs::path toneRecording() {
  return testMedia("transcriber-tone-bursts.wav",
                   {"-f", "lavfi", "-i", "aevalsrc=0.3*sin(2*PI*1000*t)*lt(mod(t\\,2)\\,0.6):s=16000:d=12"});
}

TEST_F(SpeechTranscriberTest, SpokenRecordingGivesWordsInsideTheDetectedSpeech) {
  auto engine = transcriber(false);
  const auto file = MediaFile::inspect(spokenRecording());
  RunNotices run;
  const auto transcript = transcribe(*engine, file, run);

  // Must hold before the lines below dereference both optionals.
  ASSERT_TRUE(transcript.coverage() && transcript.coverage()->detectedSpeech);
  const auto& detected = *transcript.coverage()->detectedSpeech;
  ASSERT_FALSE(detected.ranges.empty());
  // Words are checked against the chunked spans and not the raw ranges, since the spans are what
  // is read and a word may lie in the part that chunking adds.
  const auto spans = SpeechChunking::spans(detected.ranges, file.duration);
  std::size_t words = 0;
  for (const auto& segment : transcript.segments()) {
    for (const auto& word : *segment.words) {
      words += 1;
      const bool inside = std::any_of(spans.begin(), spans.end(), [&](const TranscriptCoverageRange& span) {
        return word.start >= span.start - 1e-6 && word.end <= span.end + 1e-6;
      });
      EXPECT_TRUE(inside) << word.text << " " << word.start;
    }
  }
  EXPECT_GT(words, 0u);
  EXPECT_EQ(transcript.language(), "en");
  EXPECT_EQ(transcript.transcriptionGenerationDigest(), engine->requestedTranscriptionIdentity().generationDigest());
  EXPECT_GT(transcript.coverage()->coveredDuration, 0);
  EXPECT_EQ(run.progress.back(), 1.0);
  // The exact order matters: speech is looked for before the model is loaded.
  EXPECT_EQ(stages_, (std::vector<std::string>{"speech.ensure-model", "speech.prepare-audio", "speech.detect-presence",
                                                "speech.load-model", "speech.decode"}));
  // Checked before the release, so the transcription itself must have removed its working audio.
  EXPECT_TRUE(scratchIsEmpty());
  engine->releaseResources();
}

TEST_F(SpeechTranscriberTest, RefusalsComeBeforeAnyWork) {
  auto engine = transcriber(true);
  RunNotices run;
  // Nothing here writes silent.mp4, so the refusal has to come from the description of the file
  // and not from opening it.
  auto silentVideo = MediaFile::make(folder_.path() / "silent.mp4", MediaFile::Kind::video, 10, std::nullopt, false);
  EXPECT_THROW(
      {
        try {
          transcribe(*engine, silentVideo, run);
        } catch (const TranscriberError& error) {
          EXPECT_EQ(error.kind(), TranscriberError::Kind::noAudioTrack);
          // Rethrown so that the outer macro can check the type; the handler checks the kind,
          // which the macro can't see.
          throw;
        }
      },
      TranscriberError);
  auto recording = MediaFile::inspect(toneRecording());
  try {
    transcribe(*engine, recording, run, "Klingon");
    // Reached when nothing was thrown, which would otherwise let the test pass silently.
    ADD_FAILURE() << "an unknown language was accepted";
  } catch (const UnsupportedSourceLanguage& error) {
    EXPECT_STREQ(error.what(),
                 "Klingon isn't a language this version can transcribe. Choose another in Settings > Speech, or "
                 "Automatic. Nothing was saved.");
  }
  auto endless = recording;
  endless.duration = NAN;
  EXPECT_THROW(transcribe(*engine, endless, run), std::invalid_argument);
  // Three separate signs that all the refusals came early: no model was requested, no notice was
  // sent and no helper left a record.
  EXPECT_EQ(installer_->calls, 0);
  EXPECT_TRUE(run.notices.empty());
  EXPECT_TRUE(launchedHelpers(record()).empty());
}

TEST_F(SpeechTranscriberTest, OneHelperServesRecordingsAndADeadOneIsReplaced) {
  auto engine = transcriber(true);
  const auto file = MediaFile::inspect(toneRecording());
  RunNotices run;
  const auto first = transcribe(*engine, file, run, "English");
  EXPECT_EQ(first.language(), "en");
  EXPECT_FALSE(first.segments().empty());
  transcribe(*engine, file, run);
  auto helpers = launchedHelpers(record());
  // Two recordings, one with a named language and one without, share a single helper, so a change
  // of language must not start another.
  ASSERT_EQ(helpers.size(), 1u);

  kill(helpers[0], SIGKILL);
  // Gives the killed process time to disappear before the next recording needs a helper.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  transcribe(*engine, file, run);
  helpers = launchedHelpers(record());
  // The dead helper's record is still there, so two means exactly one replacement.
  EXPECT_EQ(helpers.size(), 2u);
  engine->releaseResources();
  for (auto pid : helpers) EXPECT_FALSE(isAlive(pid)) << pid;
  EXPECT_TRUE(scratchIsEmpty());
}

TEST_F(SpeechTranscriberTest, InvertedPolarityGivesOneWarning) {
  // The bar separates two channels that carry the same tone with opposite signs. Averaged into one
  // channel they would cancel, 0.3 against -0.3, leaving silence.
  const auto file = MediaFile::inspect(testMedia(
      "transcriber-inverted-pair.wav",
      {"-f", "lavfi", "-i",
       "aevalsrc=0.3*sin(2*PI*1000*t)*lt(mod(t\\,2)\\,0.6)|-0.3*sin(2*PI*1000*t)*lt(mod(t\\,2)\\,0.6):s=16000:d=8"}));
  auto engine = transcriber(true);
  RunNotices run;
  transcribe(*engine, file, run);
  std::vector<std::string> warnings;
  for (const auto& notice : run.notices) {
    if (notice.warningText()) warnings.push_back(*notice.warningText());
  }
  EXPECT_EQ(warnings, std::vector<std::string>{SourceAudio::polarityNotice(file.url.filename().string())});
  engine->releaseResources();
}

TEST_F(SpeechTranscriberTest, AReleaseDuringATranscriptionIsRefusedAndTheRecordingTranscribes) {
  HelperEnvironment slow(HelperEnvironment::Values{{"DEDAVA_TEST_SPEECH_START_DELAY_MS", "3000"}});
  auto engine = transcriber(true);
  const auto file = MediaFile::inspect(toneRecording());
  std::atomic<bool> loading{false};
  std::optional<std::string> failure;
  std::optional<Transcript> transcript;
  // Exceptions are caught inside the thread because one that escaped would end the whole test
  // program. The results need no lock, as they are read after the join.
  std::thread run([&] {
    try {
      transcript = engine->transcribe(
          file, std::nullopt,
          [&](const TranscriberLifecycle& notice) {
            if (notice.kind() == TranscriberLifecycle::Kind::loadingModel) loading = true;
          },
          {}, {});
    } catch (const std::exception& error) {
      failure = error.what();
    }
  });
  while (!loading) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Half a second into a start delayed by 3 s, the release below arrives while the helper is still
  // loading.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(engine->activeTranscriptions(), 1);
  engine->releaseResources();
  run.join();
  EXPECT_EQ(failure, std::nullopt);
  ASSERT_TRUE(transcript);
  EXPECT_FALSE(transcript->segments().empty());
  const auto helpers = launchedHelpers(record());
  ASSERT_EQ(helpers.size(), 1u);
  EXPECT_TRUE(isAlive(helpers[0])) << "the helper was kept";
  engine->releaseResources();
  EXPECT_FALSE(isAlive(helpers[0])) << "a release with nothing running stops it";
  EXPECT_TRUE(scratchIsEmpty());
}

// A transcription wave under a language-model lease that is released and
// taken again around every recording: the lease's release of the speech
// helper comes between recordings and in the middle of one, from another
// thread, and every recording transcribes.
TEST_F(SpeechTranscriberTest, AWaveOfThreeRecordingsTranscribesWhileLeasesComeAndGo) {
  auto engine = transcriber(true);
  const auto file = MediaFile::inspect(toneRecording());
  // The calling thread waits for the release to finish, also from inside a notice. A release that
  // waited for the running transcription, or for a lock held while notices are sent, would
  // therefore hang this test.
  auto releaseElsewhere = [&] { std::thread([&] { engine->releaseResources(); }).join(); };
  for (int recording = 0; recording < 3; ++recording) {
    bool releasedWhileReading = false;
    const auto transcript = engine->transcribe(
        file, std::nullopt,
        [&](const TranscriberLifecycle& notice) {
          // The flag limits this to one release per recording, however many such notices arrive.
          if (notice.kind() == TranscriberLifecycle::Kind::transcribing && !releasedWhileReading) {
            releasedWhileReading = true;
            releaseElsewhere();
          }
        },
        {}, {});
    EXPECT_TRUE(releasedWhileReading);
    EXPECT_FALSE(transcript.segments().empty()) << "recording " << recording;
    releaseElsewhere();
  }
  const auto helpers = launchedHelpers(record());
  // More than three would mean that a release during a reading stopped the helper, and fewer that
  // one between recordings did not.
  EXPECT_EQ(helpers.size(), 3u) << "one helper per recording: each was released between recordings";
  for (auto pid : helpers) EXPECT_FALSE(isAlive(pid)) << pid;
  EXPECT_TRUE(scratchIsEmpty());
}

TEST_F(SpeechTranscriberTest, ACallerCancelledDuringAStartLeavesTheHelperToTheNextRun) {
  HelperEnvironment slow(HelperEnvironment::Values{{"DEDAVA_TEST_SPEECH_START_DELAY_MS", "1500"}});
  auto engine = transcriber(true);
  const auto file = MediaFile::inspect(toneRecording());
  std::stop_source stop;
  TaskContext task;
  task.stopToken = stop.get_token();
  EXPECT_THROW(engine->transcribe(
                   file, std::nullopt,
                   [&](const TranscriberLifecycle& notice) {
                     // Stops the caller while the helper is still in its delayed start of 1500 ms,
                     // so the start is under way but nobody is left waiting for it.
                     if (notice.kind() == TranscriberLifecycle::Kind::loadingModel) stop.request_stop();
                   },
                   {}, task),
               CancelledError);
  RunNotices run;
  EXPECT_FALSE(transcribe(*engine, file, run).segments().empty());
  // A single record shows that the second run took over the helper whose start the cancelled
  // caller had begun.
  EXPECT_EQ(launchedHelpers(record()).size(), 1u);
  EXPECT_TRUE(scratchIsEmpty());
  engine->releaseResources();
}

TEST_F(SpeechTranscriberTest, NoWorkingAudioIsLeftAfterAFailureOrACancellation) {
  const auto file = MediaFile::inspect(toneRecording());
  {
    // Overrides the fixture's mode for this block alone. The earlier mode is back before the
    // second block, so the error there can come from the cancellation and not from a refusing
    // helper.
    HelperEnvironment failing(HelperEnvironment::Values{{"DEDAVA_TEST_SPEECH_MODE", "unauthorized"}});
    auto engine = transcriber(true);
    RunNotices run;
    EXPECT_THROW(transcribe(*engine, file, run), SpeechRecognizerError);
    EXPECT_TRUE(scratchIsEmpty());
    engine->releaseResources();
  }
  {
    auto engine = transcriber(true);
    std::stop_source stop;
    TaskContext task;
    task.stopToken = stop.get_token();
    EXPECT_THROW(engine->transcribe(
                     file, std::nullopt,
                     [&](const TranscriberLifecycle& notice) {
                       if (notice.kind() == TranscriberLifecycle::Kind::loadingModel) stop.request_stop();
                     },
                     {}, task),
                 CancelledError);
    EXPECT_TRUE(scratchIsEmpty());
    engine->releaseResources();
  }
}

}  // namespace
}  // namespace dedava
