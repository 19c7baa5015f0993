// The text reader keeps the recogniser on the thread that calls it, even in
// a program started without an OpenMP thread limit (as the tests and tools
// that read pictures in process are): a team of recogniser threads per
// frame, spinning beside the frame detectors' own workers, can make one
// frame take minutes on a busy computer.
#include "reframing/frame_detectors.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>

namespace dedava {
namespace {

namespace fs = std::filesystem;

std::size_t threadsOfThisProgram() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// Dark lines of large type on white.
VideoFrame page() {
  cv::Mat picture(720, 1280, CV_8UC4, cv::Scalar(255, 255, 255, 255));
  cv::putText(picture, "Quarterly results", {80, 160}, cv::FONT_HERSHEY_SIMPLEX, 2.5, cv::Scalar(0, 0, 0, 255), 6);
  cv::putText(picture, "Revenue grew by twelve percent", {80, 320}, cv::FONT_HERSHEY_SIMPLEX, 1.8,
              cv::Scalar(0, 0, 0, 255), 4);
  VideoFrame frame;
  frame.width = picture.cols;
  frame.height = picture.rows;
  frame.bgra.assign(picture.data, picture.data + picture.total() * picture.elemSize());
  return frame;
}

TEST(FrameTextThreads, TheRecogniserStartsNoThreadsOfItsOwn) {
  ASSERT_EQ(std::getenv("OMP_THREAD_LIMIT"), nullptr)
      << "Run this test without OMP_THREAD_LIMIT: it checks the limit the reader sets itself.";
  // OpenCV's own workers stay out of the count.
  cv::setNumThreads(0);
  const VideoFrame frame = page();
  const std::size_t before = threadsOfThisProgram();
  const auto lines = ReframeAnalyzer::readLines(frame);
  ASSERT_FALSE(lines.empty()) << "The recogniser read nothing, so the check proves nothing.";
  EXPECT_EQ(threadsOfThisProgram(), before);
}

}  // namespace
}  // namespace dedava
