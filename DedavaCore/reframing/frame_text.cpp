// Text lines of a frame (Tesseract, English) and the screen-likeness
// measure, which leans on them.
#include "reframing/frame_detectors.h"

#include "foundation/cancellation.h"
#include "foundation/unicode_text.h"

#include <omp.h>
#include <opencv2/imgproc.hpp>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace dedava::ReframeAnalyzer {

namespace {

bool stopRequested(void* token, int) { return static_cast<const std::stop_token*>(token)->stop_requested(); }

// Keeps the recogniser's OpenMP regions on the calling thread while it
// lives. The recogniser asks for teams of several threads per text line;
// beside the frame detectors' own workers on a busy computer those teams
// spin and contend until one frame takes minutes. The setting belongs to the
// calling thread alone (other OpenMP users of the program keep theirs), and
// it holds even when the program started without OMP_THREAD_LIMIT.
class SingleThreadedRecognition {
 public:
  SingleThreadedRecognition() : previous_(omp_get_max_active_levels()) { omp_set_max_active_levels(0); }
  ~SingleThreadedRecognition() { omp_set_max_active_levels(previous_); }
  SingleThreadedRecognition(const SingleThreadedRecognition&) = delete;
  SingleThreadedRecognition& operator=(const SingleThreadedRecognition&) = delete;

 private:
  int previous_;
};

// Recognisers that have loaded their language, kept for the next frame:
// loading takes far longer than reading a frame. One recogniser serves one
// frame at a time; one whose reading failed or was stopped is not kept.
class Recognisers {
 public:
  using Recogniser = std::unique_ptr<tesseract::TessBaseAPI>;

  static Recognisers& shared() {
    // Never destroyed: a reader may still run while the program ends.
    static Recognisers* const recognisers = new Recognisers();
    return *recognisers;
  }

  Recogniser take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        Recogniser recogniser = std::move(idle_.back());
        idle_.pop_back();
        return recogniser;
      }
    }
    auto recogniser = std::make_unique<tesseract::TessBaseAPI>();
    if (recogniser->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
      throw DetectorError("Couldn't start the text reader; install Debian's tesseract-ocr-eng package.");
    }
    recogniser->SetVariable("debug_file", "/dev/null");
    return recogniser;
  }

  void giveBack(Recogniser recogniser) {
    recogniser->Clear();
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(recogniser));
  }

 private:
  std::mutex mutex_;
  std::vector<Recogniser> idle_;
};

// One recognition of the whole frame.
std::vector<TextLine> recognise(const VideoFrame& frame, const std::stop_token& stopToken) {
  if (frame.isEmpty()) return {};
  cv::Mat grey;
  cv::cvtColor(cv::Mat(frame.height, frame.width, CV_8UC4, const_cast<std::uint8_t*>(frame.bgra.data())), grey,
               cv::COLOR_BGRA2GRAY);
  Recognisers::Recogniser recogniser = Recognisers::shared().take();
  tesseract::TessBaseAPI& api = *recogniser;
  api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  api.SetImage(grey.data, grey.cols, grey.rows, 1, static_cast<int>(grey.step));
  tesseract::ETEXT_DESC monitor;
  std::stop_token token = stopToken;
  monitor.cancel = &stopRequested;
  monitor.cancel_this = &token;
  int status = 0;
  {
    SingleThreadedRecognition oneThread;
    status = api.Recognize(&monitor);
  }
  if (stopToken.stop_requested()) throw CancelledError();
  if (status != 0) throw DetectorError("The text reader failed on a frame.");
  std::vector<TextLine> lines;
  std::unique_ptr<tesseract::ResultIterator> iterator(api.GetIterator());
  if (!iterator) {
    Recognisers::shared().giveBack(std::move(recogniser));
    return lines;
  }
  do {
    std::unique_ptr<char[]> text(iterator->GetUTF8Text(tesseract::RIL_TEXTLINE));
    std::string line(unicode_text::trimmedWhitespace(text ? text.get() : ""));
    int left = 0, top = 0, right = 0, bottom = 0;
    if (line.empty() || !iterator->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
    TextLine found;
    found.bounds = FrameRect(double(left) / frame.width, double(top) / frame.height, double(right - left) / frame.width,
                             double(bottom - top) / frame.height);
    found.text = line;
    found.confidence = std::clamp(double(iterator->Confidence(tesseract::RIL_TEXTLINE)) / 100.0, 0.0, 1.0);
    lines.push_back(std::move(found));
  } while (iterator->Next(tesseract::RIL_TEXTLINE));
  iterator.reset();
  Recognisers::shared().giveBack(std::move(recogniser));
  return lines;
}

double ramp(double value, double low, double high) { return std::clamp((value - low) / (high - low), 0.0, 1.0); }

}  // namespace

std::vector<TextLine> readLines(const VideoFrame& frame, const std::stop_token& stopToken) {
  return readLinesRetrying([&] { return recognise(frame, stopToken); }, stopToken);
}

ScreenFeatures screenFeatures(const VideoFrame& frame) {
  ScreenFeatures features;
  if (frame.isEmpty()) return features;
  cv::Mat bgr;
  cv::cvtColor(cv::Mat(frame.height, frame.width, CV_8UC4, const_cast<std::uint8_t*>(frame.bgra.data())), bgr,
               cv::COLOR_BGRA2BGR);
  double scale = std::min(1.0, 480.0 / std::max(frame.width, frame.height));
  if (scale < 1) cv::resize(bgr, bgr, cv::Size(), scale, scale, cv::INTER_AREA);
  int flat = 0, pixels = 0;
  std::unordered_map<int, int> palette;
  for (int y = 0; y + 1 < bgr.rows; ++y) {
    for (int x = 0; x + 1 < bgr.cols; ++x) {
      const cv::Vec3b& here = bgr.at<cv::Vec3b>(y, x);
      const cv::Vec3b& right = bgr.at<cv::Vec3b>(y, x + 1);
      const cv::Vec3b& below = bgr.at<cv::Vec3b>(y + 1, x);
      int step = 0;
      for (int c = 0; c < 3; ++c) {
        step = std::max({step, std::abs(here[c] - right[c]), std::abs(here[c] - below[c])});
      }
      flat += step <= 2;
      ++pixels;
      ++palette[(here[0] >> 4) << 8 | (here[1] >> 4) << 4 | (here[2] >> 4)];
    }
  }
  if (pixels == 0) return features;
  features.flatShare = double(flat) / pixels;
  std::vector<int> counts;
  for (const auto& [colour, count] : palette) counts.push_back(count);
  std::sort(counts.rbegin(), counts.rend());
  int top = 0;
  for (std::size_t i = 0; i < counts.size() && i < 6; ++i) top += counts[i];
  features.paletteShare = double(top) / pixels;
  return features;
}

double screenLikeness(const VideoFrame& frame, const std::vector<TextLine>& text) {
  ScreenFeatures features = screenFeatures(frame);
  double textArea = 0;
  for (const TextLine& line : text) {
    if (line.confidence >= 0.5) textArea += line.bounds.intersection(FrameRect::unit()).area();
  }
  features.textShare = std::min(textArea, 1.0);
  // Drawn pictures are mostly flat and of few colours; text lifts a busier
  // picture (a scanned page, a dense slide) that is still of few colours.
  double drawn = ramp(features.flatShare, 0.3, 0.6) * ramp(features.paletteShare, 0.5, 0.8);
  double written = ramp(features.textShare, 0.02, 0.1) * ramp(features.paletteShare, 0.4, 0.6);
  return std::max(drawn, written);
}

}  // namespace dedava::ReframeAnalyzer
