/*
 * Decodes one sound track on its own thread and hands it out in picture time. run() waits for a
 * new generation, seeks a TrackSound to the matching track time, fills blocks sample by sample,
 * sends them through a TempoFilter when the tempo isn't 1, and passes them to deliver(), which
 * blocks while half a second is waiting. Callers change course with restart() or idle(), which
 * raise the generation number, and empty the buffer with take(). The mutex guards what both sides
 * share, while decoder, resampler and filter are used by the decode thread alone. An exception
 * ends its generation and is kept for failure().
 */
#include "preview/audio_decode_worker.h"

#include "foundation/core_log.h"
#include "media/damaged_input.h"
#include "preview/audio_output.h"
#include "preview/libav_support.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace dedava::dezuza::preview {

namespace {

constexpr int rate = AudioOutput::sampleRate;
// Samples decoded ahead of the player: half a second.
constexpr std::size_t aheadFrames = rate / 2;
constexpr std::size_t blockFrames = 1024;

struct SwrFreer {
  void operator()(SwrContext* context) const { swr_free(&context); }
};
struct GraphFreer {
  void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};

// The track's own sound, decoded and converted to 48 kHz stereo float, with
// the track time of the first sample held.
class TrackSound {
 public:
  TrackSound(const std::filesystem::path& file, int streamIndex) : file_(file), streamIndex_(streamIndex) { open(); }

  // Positions the track shortly before the time; the buffer empties.
  void seek(double seconds) {
    // Aiming 50 ms early leaves some sound in hand before the wanted time: for 10 s and a time
    // base of 1/1000 the target is about tick 9950. A time under 50 ms aims at 0.
    std::int64_t ticks =
        static_cast<std::int64_t>(std::floor(std::max(seconds - 0.05, 0.0) / av_q2d(stream_->time_base)));
    if (stream_->start_time != AV_NOPTS_VALUE) ticks = std::max(ticks, stream_->start_time);
    if (av_seek_frame(input_.context.get(), stream_->index, ticks, AVSEEK_FLAG_BACKWARD) < 0) {
      av_seek_frame(input_.context.get(), -1, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD);
    }
    frames_->restart();
    emptied();
    // A seek in a file without an index whose timestamps jump back (a
    // joined recording) can land past its last sound: the file is opened
    // afresh and read from its start up to the time, when the time lies
    // within the file.
    const std::int64_t length = input_.context->duration;
    // The container's duration counts in units of AV_TIME_BASE, so 90000000 is 90 s. An unknown
    // duration counts as within, since the end can't be ruled out.
    const bool isWithin = length == AV_NOPTS_VALUE || seconds < static_cast<double>(length) / AV_TIME_BASE;
    // firstSeconds() decodes until there is sound or the track ends, so none here means that the
    // seek found nothing to play. At or past a known end that is expected, and the file isn't read
    // again.
    if (seconds > 0 && isWithin && !firstSeconds()) {
      open();
      skipTo(seconds - 0.05);
    }
  }

  // Makes the buffer reach at least `frames` frames; false at the end.
  bool fill(std::size_t frames) {
    while (samples_.size() / 2 < frames) {
      if (ended_) return false;
      decodeSome();
    }
    return true;
  }
  // Drops the first frames of the buffer.
  void drop(std::size_t frames) {
    frames = std::min(frames, samples_.size() / 2);
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(frames * 2));
    // The start time moves on with the erased frames (480 of them are 0.01 s); otherwise run()
    // would look for later samples at the wrong place in the buffer.
    if (firstSeconds_) *firstSeconds_ += static_cast<double>(frames) / rate;
  }
  const std::vector<float>& samples() const { return samples_; }
  // The track time of the buffer's first frame; none before anything was decoded.
  std::optional<double> firstSeconds() {
    while (!firstSeconds_ && !ended_) decodeSome();
    return firstSeconds_;
  }
  bool ended() const { return ended_; }

 private:
  // Starts a resampler that holds nothing, so sound from before a seek can't run into what
  // follows. It also records the source rate that convert() compares frames with.
  void resetResampler() {
    SwrContext* raw = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    AVChannelLayout sourceLayout;
    if (codec_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || codec_->ch_layout.nb_channels <= 0) {
      av_channel_layout_default(&sourceLayout, std::max(codec_->ch_layout.nb_channels, 1));
    } else {
      av_channel_layout_copy(&sourceLayout, &codec_->ch_layout);
    }
    int status = swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, rate, &sourceLayout, codec_->sample_fmt,
                                     codec_->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&sourceLayout);
    if (status < 0 || !raw || swr_init(raw) < 0) {
      swr_free(&raw);
      throw std::runtime_error("its sound can't be converted");
    }
    resampler_.reset(raw);
    sourceRate_ = codec_->sample_rate;
  }

  void convert(const AVFrame* frame) {
    if (frame && (frame->sample_rate != sourceRate_)) resetResampler();
    int inputFrames = frame ? frame->nb_samples : 0;
    // Only the first frame after emptied() sets the start time; later ones are appended as if they
    // followed without a gap.
    if (frame && !firstSeconds_) {
      std::int64_t stamp = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
      double seconds = stamp != AV_NOPTS_VALUE ? stamp * av_q2d(stream_->time_base) : 0.0;
      // The resampler's own delay shifts where its output starts.
      std::int64_t scale = static_cast<std::int64_t>(sourceRate_) * rate;
      // swr_next_pts counts in units of 1 / (source rate × output rate): for a 44.1 kHz track one
      // second is 44100 × 48000 = 2116800000 units.
      std::int64_t next = swr_next_pts(resampler_.get(), std::llround(seconds * static_cast<double>(scale)));
      firstSeconds_ = static_cast<double>(next) / static_cast<double>(scale);
    }
    // The answer is an upper bound, so the buffer grows by that much and is then cut back to the
    // frames really made. A negative result of swr_convert cuts it back to its old size.
    int room = swr_get_out_samples(resampler_.get(), inputFrames);
    if (room <= 0) return;
    std::size_t had = samples_.size();
    samples_.resize(had + static_cast<std::size_t>(room) * 2);
    std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(samples_.data() + had)};
    int made = swr_convert(resampler_.get(), out, room,
                           frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr, inputFrames);
    samples_.resize(had + static_cast<std::size_t>(std::max(made, 0)) * 2);
  }

  // One frame decoded and converted; at the end, what the resampler holds.
  // Damaged packets and frames are dropped or concealed on the way.
  void decodeSome() {
    media_asset::FramePointer frame(av_frame_alloc());
    if (!frame) throw std::runtime_error("out of memory");
    if (frames_->next(*frame)) {
      convert(frame.get());
      return;
    }
    // Passing no frame makes the resampler give out its remainder. Without a converted frame there
    // would be no start time for it.
    if (firstSeconds_) convert(nullptr);
    ended_ = true;
  }

  void open() {
    // The frame source and the decoder were made from the old input, so they go before it is
    // replaced. stream_ points into that input too and is set again below.
    frames_.reset();
    codec_.reset();
    input_ = openFormatInput(file_, {});
    AVFormatContext* format = input_.context.get();
    if (streamIndex_ < 0 || streamIndex_ >= static_cast<int>(format->nb_streams)) {
      throw std::runtime_error("the sound track is gone");
    }
    stream_ = format->streams[streamIndex_];
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      if (format->streams[i] != stream_) format->streams[i]->discard = AVDISCARD_ALL;
    }
    std::string why;
    codec_ = openStreamDecoder(*stream_, 1, why);
    if (!codec_) throw std::runtime_error(why);
    if (!damage_) damage_ = std::make_unique<media_asset::DamageLog>("Preview", file_.filename().string());
    frames_ = std::make_unique<media_asset::FrameSource>(*format, *stream_, *codec_, *damage_);
    emptied();
  }

  void emptied() {
    resetResampler();
    samples_.clear();
    firstSeconds_.reset();
    ended_ = false;
  }

  // Decodes and drops the frames that end before the time; the first one
  // that reaches it is converted.
  void skipTo(double seconds) {
    media_asset::FramePointer frame(av_frame_alloc());
    if (!frame) throw std::runtime_error("out of memory");
    while (frames_->next(*frame)) {
      const std::int64_t stamp =
          frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
      const double end = (stamp != AV_NOPTS_VALUE ? stamp * av_q2d(stream_->time_base) : 0.0) +
                         static_cast<double>(frame->nb_samples) / std::max(frame->sample_rate, 1);
      // A frame stamped 9.93 s with 1024 samples at 48 kHz ends at about 9.951 s, so for a target
      // of 9.95 s it is converted. As nothing was converted before it, its stamp gives the
      // buffer's start time.
      if (end > seconds) return convert(frame.get());
      av_frame_unref(frame.get());
    }
    ended_ = true;
  }

  std::filesystem::path file_;
  int streamIndex_ = 0;
  // Declared ahead of codec_ and frames_, which are made from it, so that it is destroyed after
  // them.
  FormatInput input_;
  AVStream* stream_ = nullptr;
  media_asset::CodecPointer codec_;
  std::unique_ptr<media_asset::DamageLog> damage_;
  std::unique_ptr<media_asset::FrameSource> frames_;
  std::unique_ptr<SwrContext, SwrFreer> resampler_;
  int sourceRate_ = 0;
  std::vector<float> samples_;
  std::optional<double> firstSeconds_;
  bool ended_ = false;
};

// Playing faster or slower keeping the pitch: abuffer → rubberband →
// aformat → abuffersink. Rubber Band (through libavfilter) keeps transients
// in place, where atempo moves them by up to 20 ms; the stretcher's own
// delay is measured once per filter with a click and taken off the start.
class TempoFilter {
 public:
  explicit TempoFilter(double tempo) : tempo_(tempo) {
    static std::mutex mutex;
    static std::map<double, std::pair<std::size_t, std::size_t>> measured;  // tempo → (skip, pad)
    build();
    {
      // The lock covers the map but not the calibration, so two threads may measure the same tempo
      // at once; the later result replaces the earlier.
      std::lock_guard lock(mutex);
      if (auto found = measured.find(tempo); found != measured.end()) {
        std::tie(skip_, pad_) = found->second;
        return;
      }
    }
    calibrate();
    // The test click has run through the first graph and left its tail and time stamps there, so
    // real sound needs a fresh one. build() leaves the measured skip_ and pad_ as they are.
    build();
    std::lock_guard lock(mutex);
    measured[tempo] = {skip_, pad_};
  }

  // Feeds interleaved stereo frames; appends what comes out to `out`.
  void push(const float* samples, std::size_t frames, std::vector<float>& out) {
    media_asset::FramePointer frame(av_frame_alloc());
    frame->format = AV_SAMPLE_FMT_FLT;
    frame->sample_rate = rate;
    av_channel_layout_default(&frame->ch_layout, 2);
    frame->nb_samples = static_cast<int>(frames);
    frame->pts = fed_;
    fed_ += static_cast<std::int64_t>(frames);
    if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::runtime_error("out of memory");
    std::copy(samples, samples + frames * 2, reinterpret_cast<float*>(frame->data[0]));
    if (av_buffersrc_add_frame(source_, frame.get()) < 0) throw std::runtime_error("the tempo filter failed");
    media_asset::FramePointer result(av_frame_alloc());
    while (av_buffersink_get_frame(sink_, result.get()) >= 0) {
      const float* data = reinterpret_cast<const float*>(result->data[0]);
      std::size_t count = static_cast<std::size_t>(result->nb_samples);
      // The drop can span several results: with skip_ at 1500 and results of 1024 frames, the
      // first is dropped whole and the second loses 476.
      std::size_t skipped = std::min(count, skip_);
      skip_ -= skipped;
      if (pad_ > 0) out.insert(out.end(), std::exchange(pad_, 0) * 2, 0.0f);
      out.insert(out.end(), data + skipped * 2, data + count * 2);
      av_frame_unref(result.get());
    }
  }

 private:
  void build() {
    graph_.reset(avfilter_graph_alloc());
    if (!graph_) throw std::runtime_error("out of memory");
    fed_ = 0;
    std::string sourceArguments = "time_base=1/" + std::to_string(rate) + ":sample_rate=" + std::to_string(rate) +
                                  ":sample_fmt=flt:channel_layout=stereo";
    char stretchArguments[96];
    std::snprintf(stretchArguments, sizeof stretchArguments, "tempo=%.6f:transients=crisp:window=short", tempo_);
    std::string formatArguments = "sample_fmts=flt:channel_layouts=stereo:sample_rates=" + std::to_string(rate);
    AVFilterContext* stretch = nullptr;
    AVFilterContext* format = nullptr;
    // The chain stops at the first step that fails. Rubber Band is an optional part of
    // libavfilter, so it is looked up on its own; without it the setup throws, and run() records
    // the failure.
    bool made = avfilter_graph_create_filter(&source_, avfilter_get_by_name("abuffer"), "in", sourceArguments.c_str(),
                                             nullptr, graph_.get()) >= 0 &&
                avfilter_get_by_name("rubberband") &&
                avfilter_graph_create_filter(&stretch, avfilter_get_by_name("rubberband"), "tempo", stretchArguments,
                                             nullptr, graph_.get()) >= 0 &&
                avfilter_graph_create_filter(&format, avfilter_get_by_name("aformat"), "format",
                                             formatArguments.c_str(), nullptr, graph_.get()) >= 0 &&
                avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                             graph_.get()) >= 0 &&
                avfilter_link(source_, 0, stretch, 0) >= 0 && avfilter_link(stretch, 0, format, 0) >= 0 &&
                avfilter_link(format, 0, sink_, 0) >= 0 && avfilter_graph_config(graph_.get(), nullptr) >= 0;
    if (!made) throw std::runtime_error("the tempo filter could not be set up");
  }
  // Where a click comes out against where it belongs sets how much of the
  // start to drop (late) or pad (early).
  void calibrate() {
    // The input is two seconds of silence with a 1 ms click at 0.2 s, frame 9600. At tempo 2 the
    // click belongs at frame 4800: coming out at 5000 it sets skip_ to 200, at 4700 it sets pad_
    // to 100.
    constexpr std::size_t clickAt = rate / 5;
    std::vector<float> input(static_cast<std::size_t>(rate) * 2 * 2, 0.0f), output;
    for (std::size_t i = clickAt; i < clickAt + rate / 1000; ++i) input[i * 2] = input[i * 2 + 1] = 0.8f;
    for (std::size_t at = 0; at < input.size() / 2; at += blockFrames) {
      push(input.data() + at * 2, std::min(blockFrames, input.size() / 2 - at), output);
    }
    float peak = 0;
    for (float value : output) peak = std::max(peak, std::fabs(value));
    if (peak <= 0) return;
    for (std::size_t i = 0; i * 2 < output.size(); ++i) {
      // The click starts at the first frame to reach a quarter of the peak, so fainter output
      // ahead of it doesn't count. The left channel is enough, as both carry the same click.
      if (std::fabs(output[i * 2]) < 0.25f * peak) continue;
      auto expected = static_cast<std::int64_t>(std::llround(static_cast<double>(clickAt) / tempo_));
      auto late = static_cast<std::int64_t>(i) - expected;
      skip_ = late > 0 ? static_cast<std::size_t>(late) : 0;
      pad_ = late < 0 ? static_cast<std::size_t>(-late) : 0;
      return;
    }
  }

  double tempo_;
  std::unique_ptr<AVFilterGraph, GraphFreer> graph_;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  std::int64_t fed_ = 0;
  std::size_t skip_ = 0;
  std::size_t pad_ = 0;
};

}  // namespace

// Built on the decode thread by the first generation, so a file that can't be opened ends up in
// failure() instead of throwing from the worker's constructor. Later generations reuse it and only
// seek.
struct AudioDecodeWorker::Pipeline {
  const AudioTimeline& timeline;
  TrackSound track;
  explicit Pipeline(const AudioTimeline& line) : timeline(line), track(line.file, line.streamIndex) {}
};

AudioDecodeWorker::AudioDecodeWorker(AudioTimeline timeline) : timeline_(std::move(timeline)) {
  thread_ = std::thread([this] { run(); });
}

// The flag ends both waits, in run() and in deliver(), and is set under the mutex so that the
// wake-up can't fall between a waiter's check and its sleep. The join lasts until the work in hand
// is finished.
AudioDecodeWorker::~AudioDecodeWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

// Raising the generation and emptying the buffer under one lock keeps old sound out, because
// deliver() checks the number under the same lock before it adds anything.
void AudioDecodeWorker::restart(double pictureSeconds, double tempo) {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    idle_ = false;
    startSeconds_ = pictureSeconds;
    tempo_ = tempo;
    buffered_.clear();
  }
  changed_.notify_all();
}

void AudioDecodeWorker::idle() {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    idle_ = true;
    buffered_.clear();
  }
  changed_.notify_all();
}

// Gives what is there instead of waiting for more: with 300 frames buffered, a call for 1024 gets
// 300 and the rest of `out` stays untouched. The notification tells deliver() that there is room.
std::size_t AudioDecodeWorker::take(float* out, std::size_t frames) {
  std::size_t taken;
  {
    std::lock_guard lock(mutex_);
    taken = std::min(frames, buffered_.size() / 2);
    std::copy(buffered_.begin(), buffered_.begin() + static_cast<std::ptrdiff_t>(taken * 2), out);
    buffered_.erase(buffered_.begin(), buffered_.begin() + static_cast<std::ptrdiff_t>(taken * 2));
  }
  changed_.notify_all();
  return taken;
}

// Also true after a failure, so a caller has to ask failure() before counting on sound. The buffer
// holds at most aheadFrames, so more than 24000 frames can't be reached by waiting.
bool AudioDecodeWorker::waitFor(std::size_t frames, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return buffered_.size() / 2 >= frames || failure_.has_value(); });
}

std::optional<std::string> AudioDecodeWorker::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

// Adds the block in parts as room appears: with 23500 frames buffered, 500 of 1024 go in and the
// other 524 wait for take(). The generation is checked again before each part.
bool AudioDecodeWorker::deliver(std::uint64_t generation, const float* samples, std::size_t frames) {
  std::size_t offered = 0;
  while (offered < frames) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || generation_ != generation || buffered_.size() / 2 < aheadFrames; });
    if (stopping_ || generation_ != generation) return false;
    std::size_t room = std::min(frames - offered, aheadFrames - buffered_.size() / 2);
    buffered_.insert(buffered_.end(), samples + offered * 2, samples + (offered + room) * 2);
    offered += room;
    lock.unlock();
    changed_.notify_all();
  }
  return true;
}

void AudioDecodeWorker::run() {
  WorkerThreadGuard counted;
  std::unique_ptr<Pipeline> pipeline;
  std::uint64_t done = 0;
  while (true) {
    std::uint64_t generation;
    double start, tempo;
    {
      std::unique_lock lock(mutex_);
      // A generation runs once: whether it failed or was replaced, the thread sleeps until there
      // is a newer number and the worker isn't idle.
      changed_.wait(lock, [&] { return stopping_ || (generation_ != done && !idle_); });
      if (stopping_) return;
      generation = done = generation_;
      start = startSeconds_;
      tempo = tempo_;
    }
    try {
      if (!pipeline) pipeline = std::make_unique<Pipeline>(timeline_);
      TrackSound& track = pipeline->track;
      const AudioTimeline& line = timeline_;
      bool exactRatio = std::fabs(line.ratio - 1.0) <= 1e-9;
      // Nothing is heard before the timeline's first time, so the track is placed there. With
      // start 0, firstSeconds 12, offset 3 and ratio 1 it seeks to 15 s, and the samples before 12
      // s are silence.
      double firstHeard = std::max(start, line.firstSeconds);
      track.seek(line.offsetSeconds + line.ratio * firstHeard);
      std::unique_ptr<TempoFilter> filter;
      if (std::fabs(tempo - 1.0) > 1e-9) filter = std::make_unique<TempoFilter>(tempo);
      std::vector<float> block(blockFrames * 2), stretched;
      std::uint64_t made = 0;  // picture samples made in this generation
      // The end of the track doesn't end this loop: silence fills the blocks until deliver()
      // reports a newer generation or a stop.
      while (true) {
        for (std::size_t j = 0; j < blockFrames; ++j, ++made) {
          double picture = start + static_cast<double>(made) / rate;
          float left = 0, right = 0;
          if (picture >= line.firstSeconds && picture <= line.lastSeconds) {
            std::optional<double> bufferStart = track.firstSeconds();
            if (bufferStart) {
              double position = (line.offsetSeconds + line.ratio * picture - *bufferStart) * rate;
              // At a ratio of 1 the samples line up one to one, so rounding removes the tiny error
              // of the floating-point times and no blending softens the sound.
              if (exactRatio) position = std::round(position);
              double whole = std::floor(position);
              if (whole > 2) {
                track.drop(static_cast<std::size_t>(whole) - 2);
                position -= whole - 2, whole = 2;
              }
              // Blending reads this frame and the next, so a position of 2.25 needs four frames in
              // the buffer and lies a quarter of the way from frame 2 to frame 3.
              if (whole >= 0 && track.fill(static_cast<std::size_t>(whole) + 2)) {
                const std::vector<float>& samples = track.samples();
                std::size_t at = static_cast<std::size_t>(whole) * 2;
                float share = static_cast<float>(position - whole);
                left = samples[at] + share * (samples[at + 2] - samples[at]);
                right = samples[at + 1] + share * (samples[at + 3] - samples[at + 1]);
              } else if (whole >= 0 && track.samples().size() >= static_cast<std::size_t>(whole) * 2 + 2) {
                // The track's last frame has no neighbour to blend with and is played as it is.
                std::size_t at = static_cast<std::size_t>(whole) * 2;
                left = track.samples()[at], right = track.samples()[at + 1];
              }
            }
          }
          block[j * 2] = left;
          block[j * 2 + 1] = right;
        }
        bool current;
        if (filter) {
          stretched.clear();
          filter->push(block.data(), blockFrames, stretched);
          current = deliver(generation, stretched.data(), stretched.size() / 2);
        } else {
          current = deliver(generation, block.data(), blockFrames);
        }
        if (!current) break;
      }
    } catch (const std::exception& error) {
      CoreLog::error("Preview: couldn't decode the sound of " + timeline_.file.filename().string() + ": " +
                     error.what());
      std::lock_guard lock(mutex_);
      failure_ = error.what();
      // An exception can leave the decoder half way through a step, so the next restart opens the
      // file afresh.
      pipeline.reset();
    }
  }
}

}  // namespace dedava::dezuza::preview
