/*
 * Plays blocks of sound at set times on the main executor's clock. Blocks wait in a queue;
 * whenever the Qt sink wants data, the device works out when that data will be heard and copies in
 * what the queue holds for that time, with silence elsewhere. The queue is shared under a mutex,
 * while availability and latency are atomics. The Qt sound objects are created and deleted on a
 * thread of their own, and both the constructor and the destructor wait for that work.
 */
#include "preview/qt/qt_audio_output.h"

#include "foundation/core_log.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <vector>

namespace dedava::dezuza::preview {

namespace {

using Clock = AudioOutput::Clock;
// 8 bytes for stereo floats.
constexpr int bytesPerFrame = AudioOutput::channels * static_cast<int>(sizeof(float));

Clock::duration framesDuration(double frames) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frames / AudioOutput::sampleRate));
}

}  // namespace

// What the sink reads: scheduled blocks on the clock, behind a lock.
struct QtAudioOutput::Sink {
  // Held by reference and read at each pull, so the executor must outlive this output.
  const MainExecutor& clock;
  std::mutex mutex;
  struct Block {
    Clock::time_point when;
    std::vector<float> samples;
  };
  // Must lie in order of time: `render` drops from the front and stops at the first block past its
  // window. Nothing sorts them, so callers schedule with rising times.
  std::deque<Block> blocks;
  std::atomic<bool> available{false};
  std::atomic<qint64> deviceLatencyNanoseconds{0};
  QThread thread;
  QAudioSink* audioSink = nullptr;  // lives on `thread`
  QIODevice* source = nullptr;      // lives on `thread`
  QObject* context = nullptr;       // lives on `thread`: runs work there

  explicit Sink(const MainExecutor& mainClock) : clock(mainClock) {}

  // Fills `frames` frames heard from `heardAt` on.
  void render(float* out, std::size_t frames, Clock::time_point heardAt) {
    // Silence first, so gaps between blocks and an empty queue need no further care.
    std::fill(out, out + frames * channels, 0.0f);
    std::lock_guard lock(mutex);
    Clock::time_point end = heardAt + framesDuration(static_cast<double>(frames));
    while (!blocks.empty()) {
      const Block& first = blocks.front();
      // A block is dropped only once its last frame has passed; one that reaches beyond this
      // window stays for the next pull.
      if (first.when + framesDuration(static_cast<double>(first.samples.size() / channels)) > heardAt) break;
      blocks.pop_front();  // heard already, or too late to be heard
    }
    for (const Block& block : blocks) {
      if (block.when >= end) break;
      // The block's first frame counted from the start of the buffer. At 48 kHz a block that began
      // 10 ms earlier gives −480, so its first 480 frames are skipped; one due in 5 ms gives 240.
      double offset = std::chrono::duration<double>(block.when - heardAt).count() * sampleRate;
      auto start = static_cast<std::int64_t>(std::llround(offset));
      std::size_t blockFrames = block.samples.size() / channels;
      for (std::size_t i = 0; i < blockFrames; ++i) {
        std::int64_t at = start + static_cast<std::int64_t>(i);
        if (at < 0) continue;
        if (at >= static_cast<std::int64_t>(frames)) break;
        // Written, not added: where two blocks overlap, the later one in the queue wins.
        out[at * channels] = block.samples[i * channels];
        out[at * channels + 1] = block.samples[i * channels + 1];
      }
    }
  }
};

namespace {

// The sink pulls from here.
class ScheduleDevice final : public QIODevice {
 public:
  explicit ScheduleDevice(QtAudioOutput::Sink& sink) : sink_(sink) { open(QIODevice::ReadOnly); }
  qint64 readData(char* data, qint64 maxSize) override {
    qint64 frames = maxSize / bytesPerFrame;
    if (frames <= 0) return 0;
    // What the sink still holds plays first.
    qint64 held = sink_.audioSink ? (sink_.audioSink->bufferSize() - sink_.audioSink->bytesFree()) / bytesPerFrame : 0;
    // With 4800 frames (100 ms) still held and a latency of 20 ms, the data asked for now is heard
    // in 120 ms, so the blocks of that moment are the ones to copy.
    Clock::time_point heardAt = sink_.clock.now() + framesDuration(static_cast<double>(held)) +
                                std::chrono::nanoseconds(sink_.deviceLatencyNanoseconds.load());
    sink_.render(reinterpret_cast<float*>(data), static_cast<std::size_t>(frames), heardAt);
    // Silence counts as data, so an empty queue doesn't look to the sink like the end of the
    // source.
    return frames * bytesPerFrame;
  }
  qint64 writeData(const char*, qint64) override { return -1; }
  // A constant, whatever is queued, because `readData` can fill any request with silence.
  qint64 bytesAvailable() const override { return 1 << 20; }
  bool isSequential() const override { return true; }

 private:
  QtAudioOutput::Sink& sink_;
};

}  // namespace

QtAudioOutput::QtAudioOutput(const MainExecutor& clock) : sink_(std::make_shared<Sink>(clock)) {
  Sink* sink = sink_.get();
  sink->thread.setObjectName("preview-audio");
  sink->thread.start();
  sink->context = new QObject;
  sink->context->moveToThread(&sink->thread);
  // Waits for the work, so `isAvailable()` has its answer once the constructor returns.
  QMetaObject::invokeMethod(
      sink->context,
      [sink] {
        QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) {
          CoreLog::info("Preview: no sound output device; preview plays silently.");
          return;
        }
        QAudioFormat format;
        format.setSampleRate(sampleRate);
        format.setChannelCount(channels);
        format.setSampleFormat(QAudioFormat::Float);
        if (!device.isFormatSupported(format)) {
          CoreLog::info("Preview: the sound output can't play 48 kHz stereo; preview plays silently.");
          return;
        }
        sink->audioSink = new QAudioSink(device, format);
        // 38400 bytes. Set before `start`, because Qt ignores a later change while the sink runs.
        sink->audioSink->setBufferSize(sampleRate / 10 * bytesPerFrame);  // 100 ms
        sink->source = new ScheduleDevice(*sink);
        // Catches a device that fails during play; an ordinary stop reports no error and leaves
        // the flag as it is.
        QObject::connect(sink->audioSink, &QAudioSink::stateChanged, sink->audioSink, [sink](QAudio::State state) {
          if (state == QAudio::StoppedState && sink->audioSink->error() != QAudio::NoError) sink->available = false;
        });
        sink->audioSink->start(sink->source);
        sink->available =
            sink->audioSink->error() == QAudio::NoError && sink->audioSink->state() != QAudio::StoppedState;
        if (!sink->available) CoreLog::info("Preview: the sound output could not start; preview plays silently.");
      },
      Qt::BlockingQueuedConnection);
}

QtAudioOutput::~QtAudioOutput() {
  Sink* sink = sink_.get();
  if (sink->thread.isRunning()) {
    QMetaObject::invokeMethod(
        sink->context,
        [sink] {
          // The sink stops and goes before the device it pulls from.
          if (sink->audioSink) sink->audioSink->stop();
          delete sink->audioSink;
          delete sink->source;
          delete sink->context;
          sink->audioSink = nullptr;
          sink->source = nullptr;
          sink->context = nullptr;
        },
        Qt::BlockingQueuedConnection);
    sink->thread.quit();
    // Destroying a `QThread` that still runs ends the program, so its loop must have finished
    // first.
    sink->thread.wait();
  }
}

// Longer than the 100 ms buffer, so a block scheduled this far ahead is queued before the sink
// asks for its time, provided the device latency stays below about 150 ms.
Clock::duration QtAudioOutput::leadTime() const { return std::chrono::milliseconds(250); }

bool QtAudioOutput::isAvailable() const { return sink_->available.load(); }

// Copies `frames` × `channels` interleaved samples, so the caller may reuse its buffer at once.
void QtAudioOutput::schedule(const float* samples, std::size_t frames, Clock::time_point when) {
  std::lock_guard lock(sink_->mutex);
  sink_->blocks.push_back({when, std::vector<float>(samples, samples + frames * channels)});
}

// Takes back sound due from `from` on. What the sink has already pulled still plays.
void QtAudioOutput::flush(Clock::time_point from) {
  std::lock_guard lock(sink_->mutex);
  for (auto& block : sink_->blocks) {
    if (block.when >= from) {
      block.samples.clear();
      continue;
    }
    double heard = std::chrono::duration<double>(from - block.when).count();
    // Rounded up to keep a frame that has begun: a cut 10.01 ms into a block is frame 480.48, so
    // 481 frames, or 962 samples, stay.
    auto kept = static_cast<std::size_t>(std::ceil(heard * sampleRate)) * channels;
    if (kept < block.samples.size()) block.samples.resize(kept);
  }
  // Emptied blocks go after the loop, since erasing inside it would invalidate its iterators.
  std::erase_if(sink_->blocks, [](const Sink::Block& block) { return block.samples.empty(); });
}

void QtAudioOutput::setDeviceLatency(Clock::duration latency) {
  // Takes effect at the next pull.
  sink_->deviceLatencyNanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(latency).count();
}

}  // namespace dedava::dezuza::preview
