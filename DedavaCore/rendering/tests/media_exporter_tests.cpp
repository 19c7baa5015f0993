// The media exporter: range refusals, names, production audio, the written
// duration's verification (without a probe when the render has read it), the
// caller's probe of the recording, and a name taken while the render runs.
#include "rendering/media_exporter.h"

#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using MediaExporter::ExportError;
using testing::ScratchFolder;

MediaFile recording(const fs::path& url, MediaFile::Kind kind = MediaFile::Kind::video, double duration = 60) {
  MediaFile file;
  file.url = url;
  file.kind = kind;
  file.duration = duration;
  return file;
}

// Stands in for the render: remembers the request and stops there.
struct Stopped {};
// Throwing from the renderer keeps the exporter from going on to verify an output that was never
// written. The lambda holds a pointer to this Recorder, so the Recorder must outlive the export
// that uses it.
struct Recorder {
  std::optional<FFmpegTool::ClipRenderRequest> request;
  MediaExporter::Renderer renderer() {
    return [this](const FFmpegTool::ClipRenderRequest& r, const FFmpegTool::ProgressCallback&, const std::stop_token&)
               -> FFmpegTool::ClipFinish {
      request = r;
      throw Stopped{};
    };
  }
};

// Runs an export up to the point of rendering and returns what the renderer was asked to do. Only
// Stopped is caught here, so an ExportError reaches the caller. The result is empty if the export
// returns without calling the renderer.
std::optional<FFmpegTool::ClipRenderRequest> requestFor(const MediaFile& source, double start, double end,
                                                        const fs::path& folder,
                                                        const std::optional<MediaExporter::ProductionAudio>& audio = {},
                                                        const std::optional<ClipComposition>& composition = {}) {
  Recorder recorder;
  try {
    // The nullopt after the folder leaves the clip's name out, so the exporter has to make one
    // from the source name and the range.
    MediaExporter::exportClip(source, start, end, folder, std::nullopt, audio, composition, {}, {},
                              recorder.renderer());
  } catch (const Stopped&) {
  }
  return recorder.request;
}

TEST(MediaExporter, RangeRefusals) {
  ScratchFolder scratch("exporter-range");
  const auto source = recording(scratch.path() / "talk.mp4", MediaFile::Kind::video, 60);
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    double start;
    double end;
    std::optional<ExportError::Kind> refused;
  };
  // An infinite end or a NAN start counts as an invalid range, not as one outside the source. The
  // end may overrun the 60 s duration slightly: 60.05 passes and 60.06 is refused. At the start
  // even -0.01 is refused.
  const Case cases[] = {{5, 5, ExportError::Kind::invalidRange},    {5, infinity, ExportError::Kind::invalidRange},
                        {6, 5, ExportError::Kind::invalidRange},    {NAN, 5, ExportError::Kind::invalidRange},
                        {-0.01, 5, ExportError::Kind::rangeOutsideSource},
                        {10, 60.06, ExportError::Kind::rangeOutsideSource},
                        {10, 60.05, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " to " + std::to_string(c.end));
    const fs::path folder = scratch.path() / "out";
    try {
      const auto request = requestFor(source, c.start, c.end, folder);
      EXPECT_FALSE(c.refused);
      EXPECT_TRUE(request);
    } catch (const ExportError& error) {
      // A case that should pass but throws stops here, before the empty optional is dereferenced
      // below.
      ASSERT_TRUE(c.refused);
      EXPECT_EQ(error.kind(), *c.refused);
      // The range is checked before the output folder is created, so a refusal leaves nothing
      // behind.
      EXPECT_FALSE(fs::exists(folder));
    }
  }
  EXPECT_STREQ(ExportError(ExportError::Kind::invalidRange).what(), "Clip range is invalid (zero or negative duration).");
  EXPECT_STREQ(ExportError(ExportError::Kind::rangeOutsideSource).what(),
               "Clip range is outside the source media duration.");
}

TEST(MediaExporter, NamesAndTheRenderRequest) {
  ScratchFolder scratch("exporter-names");
  const fs::path folder = scratch.path() / "out";
  const auto interview = recording("/recordings/interview.mov");
  // The name carries the range in whole seconds, rounded to the nearest: 12.5 becomes 13 and 47.4
  // becomes 47.
  EXPECT_EQ(requestFor(interview, 12.5, 47.4, folder)->to, folder / "interview-13s-47s.mp4");
  // With the plain name and -2 both on disk, the next free name is -3. The fallback names continue
  // from there, so alternativeName(2) is -4 and doesn't go back to a name already found taken.
  scratch.write("out/interview-13s-47s.mp4", "taken");
  scratch.write("out/interview-13s-47s-2.mp4", "taken");
  const auto request = requestFor(interview, 12.5, 47.4, folder);
  EXPECT_EQ(request->to, folder / "interview-13s-47s-3.mp4");
  EXPECT_EQ(request->alternativeName(2), folder / "interview-13s-47s-4.mp4");
  EXPECT_TRUE(request->video);
  EXPECT_FALSE(request->audioInput);
  EXPECT_EQ(request->audioInputCodec, "aac");

  // The 200 s duration matters: with the default of 60 the range from 100 to 110 would be refused.
  const auto withRecorder = requestFor(recording("/recordings/cam.mp4", MediaFile::Kind::video, 200), 100, 110,
                                       folder, MediaExporter::ProductionAudio{"/recordings/zoom.wav", 1.5, 0.001});
  EXPECT_EQ(withRecorder->audioInput, fs::path("/recordings/zoom.wav"));
  // The offset is moved on by the drift gathered up to the clip's start: 1.5 + 100 * 0.001 = 1.6.
  // The drift rate itself is passed on unchanged.
  EXPECT_NEAR(withRecorder->audioInputSourceOffset, 1.6, 1e-12);
  EXPECT_EQ(withRecorder->audioInputDriftRate, 0.001);

  const auto voice = recording("/recordings/voice.wav", MediaFile::Kind::audio);
  EXPECT_EQ(requestFor(voice, 0, 10, folder)->to.extension(), ".m4a");
  // Even an empty composition turns an audio clip into a movie file. The request's video flag
  // stays false because it tells of the source, which still has no picture.
  const auto canvas = requestFor(voice, 0, 10, folder, std::nullopt, ClipComposition{});
  EXPECT_EQ(canvas->to.extension(), ".mp4");
  EXPECT_FALSE(canvas->video);
  ASSERT_TRUE(canvas->composition);

  Recorder copy;
  // This call doesn't go through requestFor, so Stopped escapes and is expected here. The request
  // was stored before the throw and can be read afterwards.
  EXPECT_THROW(MediaExporter::analysisCopy(interview, 1, 2, folder, {}, {}, copy.renderer()), Stopped);
  const std::string name = copy.request->to.filename().string();
  EXPECT_EQ(name.rfind("framing analysis ", 0), 0u);
  // The name is the prefix, 36 more characters and a four-character extension. Only the prefix and
  // the total length are checked, so the middle may differ from run to run.
  EXPECT_EQ(name.size(), std::string("framing analysis ").size() + 36 + 4);
  EXPECT_TRUE(copy.request->analysisCopy);
}

TEST(MediaExporter, WrittenDurationIsVerified) {
  ScratchFolder scratch("exporter-verify");
  // Gives each check its own copy in the scratch folder, because validateOutput deletes a file it
  // refuses and the generated original has to survive. At 100 frames a second a length of 10.51 s
  // is a whole number of frames, 1051, so the files can lie just on either side of the tolerance.
  const auto copied = [&](const char* length) {
    const fs::path made = testing::testMedia(
        std::string("exporter-100fps-") + length + ".mp4",
        {"-f", "lavfi", "-i", std::string("testsrc2=size=64x64:rate=100:duration=") + length, "-c:v", "libx264",
         "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    const fs::path file = scratch.path() / (std::string(length) + ".mp4");
    fs::copy_file(made, file);
    return file;
  };
  // The tolerance is inclusive: 10.5 is exactly 0.5 s over the expected 10 and passes, while 10.51
  // is refused below.
  EXPECT_DOUBLE_EQ(MediaExporter::validateOutput(copied("10.5"), 10), 10.5);
  const fs::path longer = copied("10.51");
  try {
    MediaExporter::validateOutput(longer, 10);
    ADD_FAILURE() << "expected a refusal";
  } catch (const ExportError& error) {
    EXPECT_STREQ(error.what(),
                 "Exported file could not be verified: Output duration 10.51s does not match expected 10.00s "
                 "(tolerance 0.50s).");
  }
  // A file that fails verification is removed, so it can't be taken for a finished export.
  EXPECT_FALSE(fs::exists(longer));

  // A render that leaves no file.
  const MediaExporter::Renderer nothing = [](const FFmpegTool::ClipRenderRequest&, const FFmpegTool::ProgressCallback&,
                                             const std::stop_token&) { return FFmpegTool::ClipFinish{}; };
  try {
    MediaExporter::exportClip(recording(scratch.path() / "talk.mp4"), 0, 5, scratch.path() / "out", "Talk",
                              std::nullopt, std::nullopt, {}, {}, nothing);
    ADD_FAILURE() << "expected a refusal";
  } catch (const ExportError& error) {
    EXPECT_STREQ(error.what(), "Exported file could not be verified: No output file was written.");
  }
}

// A render whose own check read the written duration is not probed again:
// the duration it reports is verified as a probed one would be.
TEST(MediaExporter, ADurationTheRenderReadIsVerifiedWithoutAProbe) {
  ScratchFolder scratch("exporter-read");
  // Makes a renderer that writes a file and reports the given duration for it. The duration is
  // captured by value because the renderer is called after this function has returned.
  const auto writing = [](double duration) -> MediaExporter::Renderer {
    // std::ofstream creates no folders, so the exporter must have made the output folder before it
    // calls the renderer.
    return [duration](const FFmpegTool::ClipRenderRequest& request, const FFmpegTool::ProgressCallback&,
                      const std::stop_token&) {
      // Not media: a probe of it would fail.
      std::ofstream(request.to) << "not a movie";
      FFmpegTool::ClipFinish finish;
      finish.writtenDuration = duration;
      return finish;
    };
  };
  const auto voice = recording(scratch.path() / "voice.wav", MediaFile::Kind::audio);
  const auto kept = MediaExporter::exportClip(voice, 0, 5, scratch.path() / "out", "Voice", std::nullopt,
                                              std::nullopt, {}, {}, writing(5.02));
  EXPECT_EQ(kept.outputURL, scratch.path() / "out" / "Voice.m4a");
  // Compared exactly, since the reported duration is handed on as it is. 5.02 lies within half a
  // second of the expected 5, while 5.51 below is 0.51 over.
  EXPECT_EQ(kept.duration, 5.02);
  EXPECT_TRUE(fs::exists(kept.outputURL));
  try {
    MediaExporter::exportClip(voice, 0, 5, scratch.path() / "out", "Long", std::nullopt, std::nullopt, {}, {},
                              writing(5.51));
    ADD_FAILURE() << "expected a refusal";
  } catch (const ExportError& error) {
    EXPECT_STREQ(error.what(),
                 "Exported file could not be verified: Output duration 5.51s does not match expected 5.00s "
                 "(tolerance 0.50s).");
  }
  EXPECT_FALSE(fs::exists(scratch.path() / "out" / "Long.m4a"));
}

// A short movie with a tone, made once per build.
fs::path movieWithTone() {
  // Three seconds long, so that the cuts from 0.5 to 2.5 lie well inside it. The tone gives the
  // render sound to measure.
  return testing::testMedia(
      "exporter-clip.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=3", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=48000:duration=3", "-c:v", "libx264", "-preset",
                            "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

// The recording's probe that the caller has made goes to the render, which
// takes it rather than probing again: a probe that found no picture refuses
// the cut of a movie that has one.
TEST(MediaExporter, TheCallersProbeOfTheRecordingIsTheRenders) {
  ScratchFolder scratch("exporter-probed");
  // The source is inspected for real here, because the real renderer opens the file.
  const auto source = MediaFile::inspect(movieWithTone());
  // This probe contradicts the movie on purpose, since it reports sound and no video stream. If
  // the render probed the file itself, the cut would succeed and the test would reach ADD_FAILURE.
  FFmpegTool::ProbeResult soundOnly;
  soundOnly.duration = 3;
  soundOnly.hasAudio = true;
  const fs::path folder = scratch.path() / "out";
  try {
    MediaExporter::exportClip(source, 0.5, 2.5, folder, "Talk", std::nullopt, std::nullopt, {}, {},
                              MediaExporter::clipRender, soundOnly);
    ADD_FAILURE() << "expected a refusal";
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find("no video stream to re-encode"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(fs::exists(folder / "Talk.mp4"));
}

TEST(MediaExporter, ANameTakenDuringTheRenderSurvives) {
  ScratchFolder scratch("exporter-race");
  const auto source = MediaFile::inspect(movieWithTone());
  const fs::path folder = scratch.path() / "out";
  bool written = false;
  // No renderer is passed, so the default one runs. The progress callback takes the name Talk.mp4
  // while the render is under way, after the exporter has already chosen it.
  const auto result = MediaExporter::exportClip(source, 0.5, 2.5, folder, "Talk", std::nullopt, std::nullopt,
                                                [&](double) {
                                                  // Writes the file on the first progress report only;
                                                  // later reports find the flag set.
                                                  if (!written) written = !scratch.write("out/Talk.mp4", "mine").empty();
                                                });
  // Without a progress report the name would never have been taken and the checks below would
  // prove nothing, so the test stops here.
  ASSERT_TRUE(written);
  EXPECT_EQ(result.outputURL, fs::absolute(folder) / "Talk-2.mp4");
  // The other file keeps its contents: the finished clip moves to the next free name and doesn't
  // replace it.
  EXPECT_EQ(testing::fileContents(folder / "Talk.mp4"), "mine");
  EXPECT_NEAR(result.duration, 2, 0.1);
  ASSERT_TRUE(result.finish.loudness);
}

}  // namespace
}  // namespace dedava
