// A scripted preview engine that shows a picture the test gives, and
// test-pattern pictures: four upright stripes, red, green, blue and white
// from the left.
#pragma once

#include "preview/tests/scripted_preview_engine.h"

#include <QColor>

namespace dedava::dezuza::framing_testing {

// Stands in for a preview engine in tests: loading, transport, muting and time observers all go to
// the scripted engine, while the picture on show and its listeners are held here. A test drives
// the two sides separately, through `script` for playback and through `showFrame` for the picture.
// Setting a picture tells the frame listeners, which then read it back through `currentFrame`. The
// striped picture below gives such tests a frame whose colours show which part of it was drawn.
class PictureEngine final : public preview::PreviewEngine {
 public:
  preview::testing::ScriptedEngine script;

  // The new frame is stored before the listeners are told, so a listener that calls `currentFrame`
  // at once gets the new picture and not the one before it.
  void showFrame(std::shared_ptr<const VideoFrame> frame) {
    frame_ = std::move(frame);
    frameListeners_.tell();
  }

  preview::PreviewCompletion<preview::AssetLoad> loadAsset(preview::PreviewSource source) override {
    return script.loadAsset(std::move(source));
  }
  std::shared_ptr<preview::PreviewItem> makeItem(const preview::AssetLoad& load) override {
    return script.makeItem(load);
  }
  void replaceCurrentItem(std::shared_ptr<preview::PreviewItem> item) override {
    script.replaceCurrentItem(std::move(item));
  }
  std::shared_ptr<preview::PreviewItem> currentItem() const override { return script.currentItem(); }
  preview::MediaTime currentTime() const override { return script.currentTime(); }
  double rate() const override { return script.rate(); }
  void setRate(double rate) override { script.setRate(rate); }
  preview::PreviewCompletion<bool> seek(preview::MediaTime time) override { return script.seek(time); }
  ObservationToken addPeriodicTimeObserver(preview::MediaTime interval,
                                           std::function<void(preview::MediaTime)> listener) override {
    return script.addPeriodicTimeObserver(interval, std::move(listener));
  }
  void setMuted(bool isMuted) override { script.setMuted(isMuted); }
  bool isMuted() const override { return script.isMuted(); }
  preview::PreviewCompletion<preview::VideoTrackLoad> loadVideoTrack(std::filesystem::path file) override {
    return script.loadVideoTrack(std::move(file));
  }
  // Null until the first `showFrame`, and again after a test shows a null frame.
  std::shared_ptr<const VideoFrame> currentFrame() const override { return frame_; }
  ObservationToken observeCurrentFrame(std::function<void()> listener) override {
    return frameListeners_.add(std::move(listener));
  }

 private:
  std::shared_ptr<const VideoFrame> frame_;
  preview::ListenerList<> frameListeners_;
};

inline const QColor stripeColors[4] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 255, 255)};

inline std::shared_ptr<const VideoFrame> stripedFrame(int width = 192, int height = 108) {
  auto frame = std::make_shared<VideoFrame>();
  frame->width = width;
  frame->height = height;
  // Rows are packed with no padding, four bytes a pixel: the default 192 × 108 picture takes
  // 82,944 bytes.
  frame->bgra.resize(static_cast<std::size_t>(width * height * 4));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Integer division picks the stripe: at width 192 each is 48 columns wide, so x = 47 gives 0
      // (red), x = 48 gives 1 (green) and x = 191 gives 3 (white). A width under 4 leaves some
      // stripes out.
      const QColor& color = stripeColors[std::min(3, 4 * x / width)];
      auto* pixel = &frame->bgra[static_cast<std::size_t>((y * width + x) * 4)];
      // The bytes go blue, green, red, alpha, the reverse of the order in which `stripeColors`
      // names them.
      pixel[0] = static_cast<std::uint8_t>(color.blue());
      pixel[1] = static_cast<std::uint8_t>(color.green());
      pixel[2] = static_cast<std::uint8_t>(color.red());
      pixel[3] = 255;
    }
  }
  return frame;
}

}  // namespace dedava::dezuza::framing_testing
