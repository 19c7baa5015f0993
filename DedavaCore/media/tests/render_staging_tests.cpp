/*
 * Checks that renderingOutput hands its body a staged path, and that the result reaches the
 * destination only when the body succeeds and no stop was requested. The tests cover a real ffmpeg
 * run, the ways a render can end early, and several renders at once in one folder. After each of
 * these they list the destination's folder, so a forgotten staging folder shows up as an extra
 * name.
 */
#include "media/render_staging.h"

#include "media/ffmpeg_tool.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// Sorted because a directory iterator gives its entries in no set order.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
  std::sort(found.begin(), found.end());
  return found;
}

std::string read(const fs::path& file) {
  std::ifstream stream(file);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

TEST(RenderStaging, RealRenderIsPublishedAndNoStagingRemains) {
  ScratchFolder scratch;
  fs::path destination = scratch.path() / "clip.mp4";
  auto ffmpeg = FFmpegTool::locate("ffmpeg");
  ASSERT_TRUE(ffmpeg);
  // The body's return value comes back through renderingOutput, here the exit status of ffmpeg.
  // The staged file keeps the destination's name, and so the extension from which ffmpeg picks the
  // format.
  int status = FFmpegTool::renderingOutput(destination, [&](const fs::path& staged) {
    EXPECT_TRUE(staged.parent_path().filename().string().starts_with(".dedava-render-"));
    EXPECT_EQ(staged.filename(), "clip.mp4");
    return FFmpegTool::run(ffmpeg->string(), {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                              "testsrc2=size=64x48:duration=0.2", "-c:v", "mpeg4", staged.string()},
                           false)
        .status;
  });
  EXPECT_EQ(status, 0);
  EXPECT_GT(fs::file_size(destination), 0u);
  EXPECT_EQ(names(scratch.path()), std::vector<std::string>{"clip.mp4"});
}

TEST(RenderStaging, FailureAndCancellationLeaveTheOldFile) {
  ScratchFolder scratch;
  fs::path destination = scratch.write("clip.mp4", "old");
  // The body fails after writing part of its output, which must not reach the destination.
  EXPECT_THROW(FFmpegTool::renderingOutput(destination,
                                           [](const fs::path& staged) {
                                             std::ofstream(staged) << "half";
                                             throw std::runtime_error("render failed");
                                           }),
               std::runtime_error);
  std::stop_source stop;
  EXPECT_THROW(FFmpegTool::renderingOutput(
                   destination,
                   [&](const fs::path& staged) {
                     std::ofstream(staged) << "whole";
                     // The stop arrives when the body has already written everything, yet the
                     // finished file is still not published.
                     stop.request_stop();
                   },
                   stop.get_token()),
               CancelledError);
  // Here the token is stopped before the call begins.
  EXPECT_THROW(FFmpegTool::renderingOutput(destination, [](const fs::path&) {}, stop.get_token()), CancelledError);
  // A body that writes nothing: the rename fails and says so.
  EXPECT_THROW(FFmpegTool::renderingOutput(destination, [](const fs::path&) {}), RenderPublishError);
  EXPECT_EQ(read(destination), "old");
  EXPECT_EQ(names(scratch.path()), std::vector<std::string>{"clip.mp4"});
}

TEST(RenderStaging, MissingFolderFailsBeforeTheBody) {
  ScratchFolder scratch;
  bool ran = false;
  EXPECT_THROW(FFmpegTool::renderingOutput(scratch.path() / "missing" / "clip.mp4", [&](const fs::path&) { ran = true; }),
               fs::filesystem_error);
  // The destination's folder is not created on demand, and no render time is spent before the
  // error.
  EXPECT_FALSE(ran);
}

TEST(RenderStaging, SideBySideRendersKeepToThemselves) {
  ScratchFolder scratch;
  std::vector<std::thread> renders;
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    renders.emplace_back([&, i] {
      FFmpegTool::renderingOutput(scratch.path() / ("clip-" + std::to_string(i) + ".mp4"),
                                  [&](const fs::path& staged) { std::ofstream(staged) << i; });
    });
  }
  // Every thread uses the scratch folder by reference, so all must end before it is read or goes
  // away.
  for (auto& render : renders) render.join();
  EXPECT_EQ(names(scratch.path()),
            (std::vector<std::string>{"clip-0.mp4", "clip-1.mp4", "clip-2.mp4", "clip-3.mp4"}));
  // The content shows that a render did not publish its neighbour's file.
  EXPECT_EQ(read(scratch.path() / "clip-2.mp4"), "2");
}

}  // namespace
}  // namespace dedava
