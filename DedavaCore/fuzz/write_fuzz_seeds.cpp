// zareve-fuzz-seeds <corpus folder>: writes the starting corpus of every fuzz
// target into <corpus folder>/<target>/, made by the same writers the tests
// use (the product's own encoders, the tests' record and answer builders, and
// ffmpeg and ffprobe on generated media), so no binary input is kept in the
// repository. Existing seeds are replaced; what fuzzing found is kept.
#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "foundation/process.h"
#include "llmserving/tests/test_files.h"
#include "media/camera_chapters.h"
#include "media/ffmpeg_tool.h"
#include "media/mapped_float_wav.h"
#include "media/media_probe.h"
#include "project/processing_timeline.h"
#include "project/project_package.h"
#include "readings/tests/golden_record.h"
#include "reframing/reframe_analysis.h"
#include "remotellm/tests/scripted_openrouter_service.h"
#include "runtime/child_process_reaper.h"
#include "runtime/settings_store.h"
#include "testsupport/llama_server_answers.h"
#include "testsupport/sample_records.h"
#include "timelineexport/export_record.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace dedava;

namespace {

// Holds the corpus root. main sets it before calling the writers, and they build their paths from
// it.
fs::path corpus;

// Written aside and renamed into place, so a fuzzer reading its corpus
// meanwhile never sees half a seed.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::path folder = corpus / target;
  fs::create_directories(folder);
  // Kept in the corpus root, outside the target's own folder, so a fuzzer reading that folder does
  // not pick up the unfinished file. The target is part of the name because seed names repeat:
  // event_stream and server_completion both have an "answer".
  const fs::path aside = corpus / (".writing-" + target + "-" + name);
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out << bytes;
    // The flush brings a full disk or write error out here. Left to the stream's destructor, it
    // would go unnoticed and a short seed would be renamed into place.
    if (!out.flush()) throw std::runtime_error("could not write " + aside.string());
  }
  // The rename replaces a seed of the same name from an earlier run. The "seed-" prefix sets these
  // files apart from inputs the fuzzer added.
  fs::rename(aside, folder / ("seed-" + name));
}

// Returns what the tool printed on standard output. A failed exit throws with the tail of its
// standard error, so a broken tool's output does not become a seed.
std::string run(const std::string& executable, const std::vector<std::string>& arguments) {
  ProcessSpec spec;
  spec.executable = executable;
  spec.arguments = arguments;
  auto result = runProcess(spec);
  if (!result.exit.succeeded()) throw std::runtime_error(executable + " failed: " + result.standardErrorTail);
  return result.standardOutput;
}

void storedRecords() {
  // Shared by the project's first recording and the processing record's sourceID. It is random, so
  // these seeds differ in their bytes from run to run.
  const Uuid recording = Uuid::random();
  auto transcript = testing::sampleTranscript("generation 1", 4);
  seed("transcript_sidecar", "current", dumpJsonPretty(transcript.toJson()) + "\n");
  Json older = transcript.toJson();
  // The body stays that of the "current" seed, so the version number is what the schema probe and
  // the decoder have to judge.
  older["schemaVersion"] = 10;
  seed("transcript_sidecar", "older", dumpJsonPretty(older));

  // One recording carries a transcript and the other none, so the envelope seed covers both forms
  // of that optional value.
  auto project = testing::sampleProject(
      Uuid::random(), "generation 1",
      {testing::sampleRecording(recording, "talk.mp4", MediaFile::Kind::video, transcript),
       testing::sampleRecording(Uuid::random(), "lav mic.wav", MediaFile::Kind::audio, std::nullopt)});
  seed("project_envelope", "two-recordings", dumpJsonPretty(DedavaProjectPackage::encodeEnvelope(project)) + "\n");

  ProcessingTimeline::Record record;
  record.id = Uuid::random();
  // The record is its own root, with no other record needed beside it.
  record.rootID = record.id;
  record.processRunID = Uuid::random();
  record.build = BuildIdentity::current();
  record.stage = "speech.decode";
  record.sourceID = recording;
  record.startedAt = testing::sampleTime(1'700'000'000);
  record.endedAt = testing::sampleTime(1'700'000'090);
  // Agrees with the two times above: 1'700'000'090 - 1'700'000'000 = 90 seconds.
  record.durationSeconds = 90;
  record.termination = ProcessingTimeline::Termination::returned;
  seed("processing_timeline", "returned", dumpJsonCompact(record.toJson()));

  DezuzaExportRecord clip;
  clip.exportedAt = testing::sampleTime(1'700'000'100);
  clip.mediaPath = "/home/user/Clips/talk 0m30s.mp4";
  clip.srtPath = "/home/user/Clips/talk 0m30s.srt";
  clip.provenancePath = "/home/user/Clips/talk 0m30s.provenance.json";
  clip.preset = "vertical";
  clip.momentTitle = "The offer";
  clip.momentID = Uuid::random();
  clip.sourceName = "talk.mp4";
  clip.exportedStart = 30;
  clip.exportedEnd = 52.5;
  DezuzaMomentEdit edit;
  edit.exportPresetID = ExportPreset::ID::vertical;
  edit.burnCaptions = true;
  edit.captionWordEdits = {{3, 1, "offer", "Offer"}};
  clip.rendering = DezuzaExportRendering(edit);
  // The second record fills kind, xmlPath and edlPath, where the first fills srtPath, momentID,
  // the exported range and rendering. Together in one list they cover both shapes of the history.
  DezuzaExportRecord timeline;
  timeline.exportedAt = testing::sampleTime(1'700'000'200);
  timeline.kind = DezuzaExportRecord::Kind::timeline;
  timeline.mediaPath = "/home/user/Clips/Talk timeline.fcpxml";
  timeline.xmlPath = "/home/user/Clips/Talk timeline.xml";
  timeline.edlPath = "/home/user/Clips/Talk timeline.edl";
  timeline.provenancePath = "/home/user/Clips/Talk timeline.provenance.json";
  timeline.preset = "timeline";
  timeline.momentTitle = "2 clips";
  timeline.sourceName = "talk.mp4";
  seed("export_history", "clip-and-timeline", dumpJsonSpacedPretty(encodeJson(std::vector{clip, timeline})));

  // The settings store writes its own file, so this seed bypasses seed() and repeats its folder
  // layout and "seed-" prefix by hand.
  fs::path settings = corpus / "settings_file" / "seed-settings";
  fs::create_directories(settings.parent_path());
  // Without this the store would open the file of an earlier run and could carry its contents
  // over. The two keys set below are ones the settings target asks for.
  fs::remove(settings);
  SettingsStore store(settings);
  store.setString("dezuza.sourceLanguage", "en");
  store.setString("Dedava.llmBackend", "local");

  // The target gives its input to both the pidfile and the owner-marker parser, so neither seed
  // starts with a selector byte.
  seed("process_marker", "pidfile", ChildProcessReaper::formatPidfile(4711, 4700, "/usr/bin/llama-server"));
  seed("process_marker", "owner", "4711\n");
}

// The first seed's turns touch: A ends at 1.5, where B starts and runs for 2.25, to 3.75. The
// second seed adds a comment, a blank line and a signed exponent: +2.5e0 is 2.5, so that turn ends
// at 3.0.
void speakerTurns() {
  seed("rttm", "two-speakers",
       "SPEAKER talk 1 0.000 1.500 <NA> <NA> A <NA> <NA>\n"
       "SPEAKER talk 1 1.500 2.250 <NA> <NA> B <NA> <NA>\n");
  seed("rttm", "comment-and-blank", ";; reference\n\nSPEAKER talk 1 +2.5e0 0.5 <NA> <NA> A <NA> <NA>\n");
}

void mediaFiles() {
  // The apostrophe and the space in the second path make the manifest writer deal with characters
  // that matter to quoting.
  seed("chapter_manifest", "two-chapters",
       SpannedRecording::manifest({"/media/card/GX010042.MP4", "/media/card/it's GX020042.MP4"}));

  std::vector<float> samples(64);
  // A step of 0.1 radians gives about one full sine cycle over the 64 samples, since 2π / 0.1 is
  // about 63.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(std::sin(0.1 * i));
  auto wav = MappedFloatWAV::floatWAV(samples);
  seed("float_wav_header", "sine", std::string(wav.begin(), wav.end()));
  // A file cut off after 44 bytes, for the refusal paths. Taking 44 bytes is within range because
  // the 64 floats alone need 256.
  seed("float_wav_header", "head", std::string(wav.begin(), wav.begin() + 44));

  // ffprobe's and ffmpeg's own answers about a generated clip.
  const std::string ffmpeg = FFmpegTool::requireTool("ffmpeg").string();
  const std::string ffprobe = FFmpegTool::requireTool("ffprobe").string();
  fs::path clip = corpus / "clip.mp4";
  // One second of test picture and tone, so the clip has both a video and an audio stream. -y
  // overwrites a clip left behind by a run that failed before the removal below.
  run(ffmpeg, {"-nostdin", "-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
               "testsrc2=size=160x90:rate=25:duration=1", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
               "-c:v", "mpeg4", "-c:a", "aac", "-shortest", clip.string()});
  // The product's own probe command is run, so the seed has the fields its parser is going to look
  // for.
  auto probe = FFmpegTool::probeCommand(ffprobe, clip);
  seed("ffprobe_json", "clip", run(probe.executable, probe.arguments));
  // The filter prints its statistics to standard output, which run() returns. The null muxer
  // discards the audio itself, so nothing else mixes with the text.
  seed("loudness_measurement", "clip",
       run(ffmpeg, {"-nostdin", "-hide_banner", "-v", "error", "-i", clip.string(), "-map", "0:a:0", "-af",
                    "ebur128=peak=true:metadata=1,ametadata=mode=print:file=-", "-f", "null", "-"}));
  fs::remove(clip);
}

void serverAnswers() {
  // The target chooses its walk by the lowest bit of the last byte. The last entry, 4096 as a
  // little-endian u32, ends in a zero byte, which selects the walk for the identity keys.
  seed("gguf_header", "identity",
       testing::GgufBytes().header(3).stringEntry("general.architecture", "qwen2").stringEntry("general.name", "Tiny")
           .u32Entry("qwen2.context_length", 4096).bytes());
  // The appended byte 1 sets that lowest bit, so the target asks for no keys and skips through
  // every entry.
  seed("gguf_header", "walk-all",
       testing::GgufBytes().header(1).u32Entry("general.alignment", 32).bytes() + std::string(1, '\1'));

  // The leading byte is built as std::string(1, '\0') because a "\0" literal would convert to an
  // empty string. An even byte selects parseProps, an odd one parseModelsList.
  seed("served_identity", "props", std::string(1, '\0') + testing::propsFor("/models/tiny.gguf").dump());
  seed("served_identity", "models", std::string(1, '\1') + R"({"object":"list","data":[{"id":"tiny.gguf"}]})");
  seed("server_slots", "idle", testing::idleSlotTable);
  // The 30 processed and 10 cached tokens add up to 40, one of the prompt sizes the target passes
  // to ownSlots.
  seed("server_slots", "busy",
       R"([{"id":0,"is_processing":true,"id_task":7,"n_prompt_tokens_processed":30,"n_prompt_tokens_cache":10,)"
       R"("next_token":[{"n_decoded":12}]}])");
  // Byte 0 picks the first status in the target's table, 200, and leaves the flag in bit 3 clear.
  seed("server_completion", "answer", std::string(1, '\0') + testing::completionAnswer("{\"ok\":true}", "why", "stop"));
  // Byte 4 picks the fifth status, 400, which agrees with the code in the body.
  seed("server_completion", "refused",
       std::string(1, '\4') + R"({"error":{"code":400,"message":"the request exceeds the context","type":"exceed_context_size_error","n_prompt_tokens":5000,"n_ctx":4096}})");
}

// The first byte of an ordering answer's input that gives this many clips
// and this split (none: a full order), as the target reads it.
std::string orderingSelector(std::size_t count, std::optional<std::size_t> split) {
  // Returns the lowest matching byte. Three clips without a split give 2, as 1 + 2 % 12 = 3. Three
  // clips with split 1 give 146: 146 % 12 is 2, the high bit is set, and 1 + (146 >> 4) % 3 = 1.
  // The counter is an int because an 8-bit one would wrap before reaching 256.
  for (int byte = 0; byte < 256; ++byte) {
    // These two tests repeat the arithmetic of the clip ordering target. If it changes there, it
    // must change here too, or the seeds reach the decoder with another count or split.
    if (1 + static_cast<std::size_t>(byte) % 12 != count || ((byte & 0x80) != 0) != split.has_value()) continue;
    if (split && 1 + static_cast<std::size_t>(byte >> 4) % count != *split) continue;
    return std::string(1, static_cast<char>(byte));
  }
  // Reached for a request no byte can express, such as 13 clips or a split of 0.
  throw std::logic_error("no selector byte for that ordering answer");
}

void languageModelAnswers() {
  // One quote is null and the other is text, so both forms occur in each seed built from this
  // clip.
  const std::string clip =
      R"({"focus":"U3","opening":{"unit":"U2","quote":null},"ending":{"unit":"U5","quote":"the end"},"title":"T"})";
  // The first byte modulo 4 selects the decoder: 0 for discovery, 1 for corrections, 2 for the
  // opening check, 3 for the ending check.
  seed("clip_reader_answer", "discovery", std::string(1, '\0') + R"({"clips":[)" + clip + "]}");
  seed("clip_reader_answer", "fenced-discovery", std::string(1, '\0') + "```json\n{\"clips\":[" + clip + "]}\n```");
  // P1 has a clip and a null decline, P2 the reverse, which covers both outcomes of a resolution.
  seed("clip_reader_answer", "correction",
       std::string(1, '\1') + R"({"resolutions":[{"id":"P1","clip":)" + clip +
           R"(,"decline":null},{"id":"P2","clip":null,"decline":"no ending"}]})");
  seed("clip_reader_answer", "opening-check",
       std::string(1, '\2') + R"({"clips":[{"clip":1,"opening":{"unit":"U1","quote":"so"}}]})");
  seed("clip_reader_answer", "ending-check",
       std::string(1, '\3') + R"({"clips":[{"clip":2,"ending":{"unit":"U9","quote":null}}]})");

  seed("clip_ordering_answer", "order", orderingSelector(3, std::nullopt) + R"({"order":["C2","C0","C1"]})");
  // Split 1 of three clips leaves groups of one and two, which matches one A and two Bs in the
  // answer.
  seed("clip_ordering_answer", "merge", orderingSelector(3, 1) + R"({"merge":["B","A","B"]})");

  // The first byte sets the piece size as 1 + byte % 64, so 6 feeds the body in pieces of 7 bytes.
  seed("event_stream", "answer",
       std::string(1, '\x06') + testing::ScriptedOpenRouterService::answerStream("Hello", "stop", "thinking", 2, 1000));
  // Pieces of 3 bytes cut the second CRLF after the comment in two: its CR is at offset 14, the
  // end of one piece, and its LF at 15 starts the next.
  seed("event_stream", "comments-and-crlf",
       std::string(1, '\x02') + ": keep-alive\r\n\r\n" +
           testing::ScriptedOpenRouterService::answerStream("ok", "length"));
  // The two line feeds that end the event stand outside the raw literal, where \n would stay a
  // backslash and a letter.
  seed("event_stream", "in-stream-error",
       std::string(1, '\x10') + R"(data: {"error":{"code":502,"message":"provider down"}})" "\n\n");

  seed("tokenizer_reply", "count", R"({"input_tokens":1234})");
  seed("tokenizer_reply", "refusal", R"({"error":"only system and user turns are counted"})");
}

void readerRecords() {
  seed("reading_record", "golden",
       dumpJsonPretty(TranscriptReader::fixtures::goldenRecord().toJson()) + "\n");
  // Has nothing but a version and a source id. The id is the one the target passes to decode, so
  // the record belongs to the expected source.
  seed("reading_record", "stale", R"({"schemaVersion":3,"sourceAssetID":"6F1E2D3C-4B5A-4978-8877-665544332211"})");
}

void framing() {
  ReframeAnalysis analysis;
  analysis.sourceSize = {1920, 1080};
  ReframeAnalysis::Sample sample;
  sample.time = 1;
  sample.faces = {FrameRect(0.45, 0.2, 0.1, 0.2)};
  sample.people = {FrameRect(0.3, 0.1, 0.4, 0.9)};
  sample.text = {{FrameRect(0.1, 0.8, 0.5, 0.1), "Quarterly results", 0.9}};
  sample.readText = true;
  sample.screenLike = 0.25;
  // The two shots meet at 4 seconds. The first holds the sample at time 1, the second has no
  // samples, so an empty list is covered too.
  analysis.shots = {{0, 4, {sample}}, {4, 6.5, {}}};
  analysis.recurringText = {{FrameRect(0.05, 0.05, 0.2, 0.05), "LIVE", 1}};
  analysis.facecams = {{FrameRect(0.7, 0.7, 0.3, 0.3), FrameRect(0.8, 0.75, 0.1, 0.15)}};
  // The divider spans the first shot (0 to 4) and the picture below spans the second (4 to 6.5).
  analysis.dividers = {{0, 4, 0.49, 0.51}};
  analysis.pictures = {{4, 6.5, FrameRect(0.1, 0.1, 0.8, 0.8)}};
  // Two rectangles go with two values; keep both lists the same length when editing this.
  analysis.speakers = {{0.5, {FrameRect(0.45, 0.2, 0.1, 0.2), FrameRect(0.46, 0.2, 0.1, 0.2)}, {0.2, 0.9}}};
  analysis.firstFrame = 0.04;
  seed("reframe_analysis", "interview", dumpJsonPretty(analysis.toJson()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("Usage: zareve-fuzz-seeds <corpus folder>\n", stderr);
    // Exit status 2 means wrong usage, while 1 below means that a writer failed.
    return 2;
  }
  corpus = argv[1];
  try {
    // The writers fill separate target folders, so their order is free. An exception ends the run
    // at that point, and seeds already renamed into place remain.
    storedRecords();
    mediaFiles();
    serverAnswers();
    speakerTurns();
    languageModelAnswers();
    readerRecords();
    framing();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zareve-fuzz-seeds: %s\n", error.what());
    return 1;
  }
  return 0;
}
