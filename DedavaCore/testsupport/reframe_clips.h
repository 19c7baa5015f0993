// Clips for the reframing tests, generated at test time: five 2 s shots
// with hard cuts between them, and two people taking turns to speak.
#pragma once

#include "foundation/process.h"
#include "foundation/uuid.h"
#include "media/video_frames.h"
#include "reframing/frame_detectors.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace dedava::testing {

inline std::filesystem::path testPicture(const std::string& name) {
  const char* folder = std::getenv("ZAREVE_TEST_PICTURES_DIR");
  std::filesystem::path file = std::filesystem::path(folder ? folder : "") / name;
  if (!std::filesystem::exists(file)) {
    ADD_FAILURE() << "The test picture " << name << " is missing; run scripts/setup.sh --test-pictures "
                  << "(it takes it from Debian's python3-skimage package).";
  }
  return file;
}

inline std::filesystem::path spokenSentence() {
  std::filesystem::path file = std::filesystem::path(ZAREVE_TEST_MEDIA_DIR) / "speaker-voice.wav";
  if (std::filesystem::exists(file)) return file;
  std::filesystem::create_directories(file.parent_path());
  // Written aside and renamed into place: other test programs may read it meanwhile.
  std::filesystem::path partial = file.parent_path() / (Uuid::random().text() + "-speaker-voice.wav");
  ProcessSpec spec;
  spec.executable = "espeak-ng";
  spec.arguments = {"-s", "190", "-w", partial.string(),
                    "We measured every panel twice and the numbers agree with the model we built last winter"};
  auto result = runProcess(spec);
  if (!result.exit.succeeded()) {
    ADD_FAILURE() << "espeak-ng could not speak (install espeak-ng): " << result.standardErrorTail;
    std::filesystem::remove(partial);
    return file;
  }
  std::filesystem::rename(partial, file);
  return file;
}

// The mouth of the picture's face, as an ffmpeg drawbox that blinks five
// times a second while `when` holds.
inline std::string mouth(const FrameRect& face, int width, int height, const std::string& when) {
  int x = static_cast<int>((face.minX() + 0.3 * face.width()) * width);
  int y = static_cast<int>((face.minY() + 0.72 * face.height()) * height);
  int w = static_cast<int>(0.4 * face.width() * width);
  int h = static_cast<int>(0.12 * face.height() * height);
  return "drawbox=x=" + std::to_string(x) + ":y=" + std::to_string(y) + ":w=" + std::to_string(w) +
         ":h=" + std::to_string(h) + ":color=0x301010:t=fill:enable='" + when + "*lt(mod(t,0.2),0.1)'";
}

// Five 2 s segments at 25 fps (testsrc2, smptebars, mandelbrot and two
// colours), cut at 2, 4, 6 and 8 s.
inline std::filesystem::path shotsClip() {
  return testMedia(
      "shots-concat.mp4",
      {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=2", "-f", "lavfi", "-i",
       "smptebars=size=320x180:rate=25:duration=2", "-t", "2", "-f", "lavfi", "-i",
       "mandelbrot=size=320x180:rate=25:maxiter=256", "-f", "lavfi", "-i",
       "color=c=0x3060c0:size=320x180:rate=25:duration=2", "-f", "lavfi", "-i",
       "color=c=0xe0a020:size=320x180:rate=25:duration=2", "-filter_complex",
       "[0:v][1:v][2:v][3:v][4:v]concat=n=5:v=1:a=0,format=yuv420p", "-t", "10", "-c:v", "libx264"});
}

// Two copies of the astronaut picture side by side, a dark mouth drawn on
// and off on the face of the one who speaks, and an espeak-ng voice
// throughout: the left face speaks for the first 3 s, the right one for the
// last 3 s.
inline std::filesystem::path twoPersonClip() {
  std::filesystem::path picture = testPicture("astronaut.png");
  std::filesystem::path voice = spokenSentence();
  VideoFrame still = VideoFrameReader(picture).frameAt(0);
  auto found = ReframeAnalyzer::faceBoxes(still);
  if (found.empty()) {
    ADD_FAILURE() << "no face found in the astronaut picture";
    return {};
  }
  FrameRect face = *std::max_element(found.begin(), found.end(),
                                     [](const FrameRect& a, const FrameRect& b) { return a.area() < b.area(); });
  std::string graph = "[0:v]split[a][b];[a]" + mouth(face, still.width, still.height, "lt(t,3)") + "[left];[b]" +
                      mouth(face, still.width, still.height, "gte(t,3)") +
                      "[right];[left][right]hstack,fps=25,format=yuv420p[v];"
                      "[1:a]apad,atrim=0:3[first];[2:a]apad,atrim=0:3[second];[first][second]concat=n=2:v=0:a=1[s]";
  return testMedia("speaker-two-people.mp4",
                   {"-loop", "1", "-framerate", "25", "-i", picture.string(), "-i", voice.string(), "-i", voice.string(),
                    "-filter_complex", graph, "-map", "[v]", "-map", "[s]", "-t", "6", "-c:v", "libx264", "-c:a", "aac"});
}

}  // namespace dedava::testing
