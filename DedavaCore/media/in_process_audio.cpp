// The analysis audio decoded in process: the same demuxer, decoder and filter
// chain the command of audioSamplesCommand runs, fed the same timestamps, so
// the samples come out bit for bit as that command writes them, without the
// cost of starting the tool.
#include "media/in_process_audio.h"

#include "foundation/cancellation.h"
#include "foundation/format.h"
#include "media/damaged_input.h"
#include "media/ffmpeg_error.h"
#include "media/libav_handles.h"
#include "media/media_asset_reader.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/bprint.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <charconv>
#include <cstring>

namespace dedava::FFmpegTool::detail {

namespace fs = std::filesystem;
using namespace media_asset;

namespace {

// avfilter_graph_free takes the address of a pointer, here that of the local copy. It frees the
// graph's filter contexts as well, so source_ and sink_ die with graph_.
struct GraphFreer {
  void operator()(AVFilterGraph* graph) const {
    if (graph) avfilter_graph_free(&graph);
  }
};
struct InOutFreer {
  void operator()(AVFilterInOut* list) const {
    if (list) avfilter_inout_free(&list);
  }
};

// Microseconds of a time the command writes with three decimals, read as
// the tool reads it.
std::int64_t commandMicroseconds(double seconds) {
  // Going through the text gives the same rounding as the command: 12.3456 becomes "12.346" and
  // then 12346000. The sign is kept apart because "-0.500" has a whole part of 0, which would lose
  // it.
  const std::string text = formatFixed(seconds, 3);
  const bool negative = text.starts_with('-');
  std::int64_t whole = 0, milli = 0;
  const char* begin = text.data() + (negative ? 1 : 0);
  const char* dot = text.data() + text.find('.');
  std::from_chars(begin, dot, whole);
  std::from_chars(dot + 1, text.data() + text.size(), milli);
  const std::int64_t micro = whole * 1000000 + milli * 1000;
  return negative ? -micro : micro;
}

// One decoding of one file: open() first, then run() once. Packets go through takePacket to the
// decoder, receive() gives each frame its timestamp, filter() pushes it into the graph and drain()
// hands the finished samples to the sink. done_ ends all the loops; errors leave as exceptions,
// and the members free what was allocated.
class Decoding {
 public:
  // damage_ is built from name_, so name_ has to stay declared before it.
  Decoding(const fs::path& file, const std::stop_token& stopToken)
      : name_(file.filename().string()), stop_(stopToken), damage_("Audio read", name_) {}
  ~Decoding() { av_channel_layout_uninit(&inputLayout_); }
  Decoding(const Decoding&) = delete;
  Decoding& operator=(const Decoding&) = delete;

  // Opens the file (as the tool does, every program of a transport stream
  // scanned); false when it is a kind the tool must read itself.
  bool open(const fs::path& file) {
    try {
      format_ = openLocalFile(file, stop_, true);
    } catch (const AssetOpenError& error) {
      fail(error.what());
    }
    AVFormatContext* raw = format_.get();
    // Formats with timestamp jumps go through the tool's discontinuity handling.
    if (raw->iformat->flags & AVFMT_TS_DISCONT) return false;
    // The first audio stream is the one decoded. The others are marked for discarding, so the
    // demuxer need not deliver their packets.
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
      if (!stream_ && raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        stream_ = raw->streams[i];
        continue;
      }
      raw->streams[i]->discard = AVDISCARD_ALL;
    }
    if (!stream_) return false;
    const AVCodec* decoder = avcodec_find_decoder(stream_->codecpar->codec_id);
    if (!decoder) return false;
    codec_.reset(avcodec_alloc_context3(decoder));
    if (!codec_) fail("out of memory");
    int status = avcodec_parameters_to_context(codec_.get(), stream_->codecpar);
    if (status >= 0) {
      // Both must be set before avcodec_open2. The time base lets the decoder interpret packet
      // timestamps; a thread count of 0 leaves the number of threads to the library.
      codec_->pkt_timebase = stream_->time_base;
      codec_->thread_count = 0;
      status = avcodec_open2(codec_.get(), decoder, nullptr);
    }
    if (status < 0) fail(failureText(status));
    // The tool moves the file's start to zero.
    tsOffset_ = raw->start_time != AV_NOPTS_VALUE ? -raw->start_time : 0;
    return true;
  }

  void run(const std::string& chain, int sampleRate, std::int64_t startMicros, std::optional<std::int64_t> durationMicros,
           const SampleSink& sink) {
    chain_ = chain;
    sampleRate_ = sampleRate;
    startMicros_ = startMicros;
    durationMicros_ = durationMicros;
    consumer_ = &sink;
    PacketPointer packet(av_packet_alloc());
    PacketPointer empty(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    filtered_.reset(av_frame_alloc());
    if (!packet || !empty || !frame_ || !filtered_) fail("out of memory");
    while (!done_) {
      checkStop();
      int status = av_read_frame(format_.get(), packet.get());
      // No packet yet; the next round checks for a stop request before it reads again.
      if (status == AVERROR(EAGAIN)) continue;
      if (status == AVERROR_EOF) break;
      if (status < 0) {
        // The tool reports a read error and takes it for the file's end.
        checkStop();
        // Logged only after the stop check, so a cancelled run ends in CancelledError and not in a
        // damage entry.
        damage_.dropped(std::nullopt, "the file could not be read past here: " + failureText(status));
        break;
      }
      if (packet->stream_index == stream_->index) {
        // The tool decodes a packet its demuxer marks as corrupt.
        if (packet->flags & AV_PKT_FLAG_CORRUPT) damage_.concealed(packetSeconds(*packet), "a corrupt packet");
        takePacket(*packet);
      }
      av_packet_unref(packet.get());
    }
    // The sink or the trim has ended the run, so whatever the decoder still holds is not wanted.
    if (done_) return checkErrorRate();
    // The end: the decoder gives up what it holds, one frame at a time.
    while (!done_) {
      checkStop();
      pts_ = nextPts_, dts_ = nextDts_;
      // A packet without data tells the decoder to give up its delayed frames. Sending it again in
      // later rounds returns AVERROR_EOF, which is expected here.
      int status = avcodec_send_packet(codec_.get(), empty.get());
      if (status < 0 && status != AVERROR_EOF) fail(failureText(status));
      if (!receive(empty.get())) break;
    }
    // Without a source_ no frame was ever decoded, so there is no graph to finish.
    if (done_ || !source_) return checkErrorRate();
    // Tells the chain where its input ends. pts_ is by now the end of the last frame in
    // microseconds, and the source counts in samples: 2000000 at 48000 Hz becomes 96000.
    if (int status = av_buffersrc_close(source_, av_rescale_q(pts_, AV_TIME_BASE_Q, {1, inputRate_}),
                                        AV_BUFFERSRC_FLAG_PUSH);
        status < 0) {
      fail(failureText(status));
    }
    drain(true);
    checkErrorRate();
  }

 private:
  [[noreturn]] void fail(const std::string& detail) const {
    throw FFmpegError(FFmpegError::Kind::audioSamplesFailed, name_, detail);
  }
  void checkStop() const {
    if (stop_.stop_requested()) throw CancelledError();
  }
  std::optional<double> packetSeconds(const AVPacket& packet) const {
    return timestampSeconds(packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts, stream_->time_base);
  }
  // The tool fails a run in which more than two thirds of the decoder's
  // answers were errors, after writing what it decoded.
  void checkErrorRate() const {
    // A sink that declined more samples already has what it wanted, so its run is not judged; a
    // run ended by the trim still is.
    if (satisfied_) return;
    const double answers = decodedFrames_ + damage_.droppedCount();
    // With 10 decoded frames, 21 drops fail the run (31 * 2/3 is 20.67) and 19 pass (29 * 2/3 is
    // 19.33). No answers at all pass too.
    if (answers * (2.0 / 3.0) < damage_.droppedCount()) {
      fail("most of its audio could not be decoded (" + std::to_string(damage_.droppedCount()) + " damaged frames)");
    }
  }

  void takePacket(AVPacket& packet) {
    // The offset is in microseconds and packets count in the stream's time base: -1400000 becomes
    // -67200 at 1/48000.
    const std::int64_t offset = av_rescale_q(tsOffset_, AV_TIME_BASE_Q, stream_->time_base);
    if (packet.dts != AV_NOPTS_VALUE) packet.dts += offset;
    if (packet.pts != AV_NOPTS_VALUE) packet.pts += offset;
    // The running clocks start at 0 and keep that value only if the first packet has no decoding
    // timestamp.
    if (!sawFirst_) {
      sawFirst_ = true;
      dts_ = pts_ = 0;
      nextDts_ = dts_, nextPts_ = pts_;
    }
    // A decoding timestamp resets both clocks, the presentation one included. A packet without one
    // carries on from where the last decoded frame ended.
    if (packet.dts != AV_NOPTS_VALUE) {
      nextDts_ = dts_ = av_rescale_q(packet.dts, stream_->time_base, AV_TIME_BASE_Q);
      nextPts_ = pts_ = dts_;
    }
    pts_ = nextPts_, dts_ = nextDts_;
    int status = avcodec_send_packet(codec_.get(), &packet);
    if (status < 0 && status != AVERROR_EOF) {
      // The tool drops a packet its decoder refuses and reads on.
      if (status == AVERROR(ENOMEM)) fail(failureText(status));
      damage_.dropped(packetSeconds(packet), failureText(status));
      return;
    }
    // The first frame carries the packet; the others of the same packet do not.
    if (!receive(&packet)) return;
    // Takes frames until receive() has no more, because a decoder with output still waiting may
    // refuse the next packet with EAGAIN.
    while (!done_) {
      pts_ = nextPts_, dts_ = nextDts_;
      if (!receive(nullptr)) return;
    }
  }

  // One frame out of the decoder into the filters; false when it had none.
  bool receive(const AVPacket* packet) {
    int status = avcodec_receive_frame(codec_.get(), frame_.get());
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return false;
    if (status < 0) {
      if (status == AVERROR(ENOMEM)) fail(failureText(status));
      damage_.dropped(packet ? packetSeconds(*packet) : timestampSeconds(pts_, AV_TIME_BASE_Q), failureText(status));
      // Ends the work on this packet only; the read loop goes on with the next one.
      return false;
    }
    AVFrame& frame = *frame_;
    if (codec_->sample_rate <= 0) fail("an invalid sample rate");
    ++decodedFrames_;
    if (frame.decode_error_flags || (frame.flags & AV_FRAME_FLAG_CORRUPT)) {
      damage_.concealed(timestampSeconds(pts_, AV_TIME_BASE_Q), "a frame its decoder marked as damaged");
    }
    // Moves the clocks on by the frame's length: 1024 samples at 48000 Hz add 21333 microseconds.
    // The fraction cut off is made good when a packet's timestamp resets the clocks.
    nextPts_ += static_cast<std::int64_t>(AV_TIME_BASE) * frame.nb_samples / frame.sample_rate;
    nextDts_ += static_cast<std::int64_t>(AV_TIME_BASE) * frame.nb_samples / frame.sample_rate;
    AVRational base = stream_->time_base;
    // Prefers the frame's own timestamp, then that of its packet, then the running clock. The
    // clock is in microseconds, so base has to change with it.
    if (frame.pts == AV_NOPTS_VALUE) {
      if (packet && packet->pts != AV_NOPTS_VALUE) {
        frame.pts = packet->pts;
      } else {
        frame.pts = dts_;
        base = AV_TIME_BASE_Q;
      }
    }
    // The packet starts later than the previous one plus its own duration would allow, so there is
    // a gap. Forgetting the expected position makes the frame take its own timestamp instead of
    // being joined to the frame before.
    if (packet && packet->duration && previousPacketPts_ != AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE &&
        packet->pts - previousPacketPts_ > packet->duration) {
      rescaleDeltaLast_ = AV_NOPTS_VALUE;
    }
    if (packet) previousPacketPts_ = packet->pts;
    const AVRational sampleBase{1, frame.sample_rate};
    // Keeps frames contiguous when the time base is coarser than a sample. In milliseconds, frames
    // of 1024 samples at 48000 Hz arrive at 0, 21 and 43, which plain rescaling turns into 0, 1008
    // and 2064; this gives 0, 1024 and 2048.
    frame.pts = av_rescale_delta(base, frame.pts, sampleBase, frame.nb_samples, &rescaleDeltaLast_, sampleBase);
    filter(frame);
    av_frame_unref(frame_.get());
    return true;
  }

  void filter(AVFrame& frame) {
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      // The tool guesses the usual layout of the channel count.
      const int channels = frame.ch_layout.nb_channels;
      av_channel_layout_uninit(&frame.ch_layout);
      av_channel_layout_default(&frame.ch_layout, channels);
    }
    const bool changed = !source_ || frame.format != inputFormat_ || frame.sample_rate != inputRate_ ||
                         av_channel_layout_compare(&frame.ch_layout, &inputLayout_) != 0;
    if (changed) {
      // What the old chain already gave is kept; the new chain starts afresh.
      if (source_) drain(false);
      // Draining the old chain may itself have ended the run.
      if (done_) return;
      configure(frame);
    }
    // The source takes over the frame's buffers and leaves the frame blank. The push flag runs the
    // frame through the chain at once, so the drain below finds its output.
    int status = av_buffersrc_add_frame_flags(source_, &frame, AV_BUFFERSRC_FLAG_PUSH);
    if (status < 0) fail(failureText(status));
    drain(false);
  }

  void configure(const AVFrame& frame) {
    graph_.reset(avfilter_graph_alloc());
    if (!graph_) fail("out of memory");
    inputFormat_ = frame.format;
    inputRate_ = frame.sample_rate;
    av_channel_layout_uninit(&inputLayout_);
    av_channel_layout_copy(&inputLayout_, &frame.ch_layout);
    AVBPrint arguments;
    av_bprint_init(&arguments, 0, AV_BPRINT_SIZE_UNLIMITED);
    // The time base is one sample, the unit receive() gives frame.pts in.
    av_bprintf(&arguments, "time_base=1/%d:sample_rate=%d:sample_fmt=%s", frame.sample_rate, frame.sample_rate,
               av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame.format)));
    if (av_channel_layout_check(&frame.ch_layout) && frame.ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
      av_bprintf(&arguments, ":channel_layout=");
      av_channel_layout_describe_bprint(&frame.ch_layout, &arguments);
    } else {
      av_bprintf(&arguments, ":channels=%d", frame.ch_layout.nb_channels);
    }
    char* text = nullptr;
    av_bprint_finalize(&arguments, &text);
    // The finished text belongs to the caller, so it is copied and then freed.
    const std::string sourceArguments = text ? text : "";
    av_free(text);

    AVFilterContext* formatting = nullptr;
    AVFilterContext* trimming = nullptr;
    // The old contexts were freed together with the old graph.
    source_ = sink_ = nullptr;
    // drain() reads the samples as a single plane of floats and relies on this format.
    const std::string formats = "sample_fmts=flt:sample_rates=" + std::to_string(sampleRate_) + ":channel_layouts=mono";
    check(avfilter_graph_create_filter(&source_, avfilter_get_by_name("abuffer"), "in", sourceArguments.c_str(), nullptr,
                                       graph_.get()));
    check(avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                       graph_.get()));
    check(av_opt_set_int(sink_, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN));
    check(avfilter_graph_create_filter(&formatting, avfilter_get_by_name("aformat"), "format", formats.c_str(), nullptr,
                                       graph_.get()));
    // Allocated without being initialised, because the options must be set before
    // avfilter_init_str. They belong to the filter's private part, hence the search through
    // children.
    trimming = avfilter_graph_alloc_filter(graph_.get(), avfilter_get_by_name("atrim"), "trim");
    if (!trimming) fail("out of memory");
    if (durationMicros_) check(av_opt_set_int(trimming, "durationi", *durationMicros_, AV_OPT_SEARCH_CHILDREN));
    check(av_opt_set_int(trimming, "starti", startMicros_, AV_OPT_SEARCH_CHILDREN));
    check(avfilter_init_str(trimming, nullptr));

    std::unique_ptr<AVFilterInOut, InOutFreer> outputs(avfilter_inout_alloc()), inputs(avfilter_inout_alloc());
    if (!outputs || !inputs) fail("out of memory");
    // The names are seen from the chain: its open input connects to the source's output "in", and
    // its open output to the formatting filter, listed as "out".
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source_;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = formatting;
    // The parser takes over both lists and may replace them, so the smart pointers let go first.
    AVFilterInOut* openInputs = inputs.release();
    AVFilterInOut* openOutputs = outputs.release();
    const int parsed = avfilter_graph_parse_ptr(graph_.get(), chain_.c_str(), &openInputs, &openOutputs, nullptr);
    avfilter_inout_free(&openInputs);
    avfilter_inout_free(&openOutputs);
    // Checked only after both lists are freed, since check() throws.
    check(parsed);
    // The order is source, chain, format, trim, sink, so the start and duration apply to the
    // timestamps that leave the chain.
    check(avfilter_link(formatting, 0, trimming, 0));
    check(avfilter_link(trimming, 0, sink_, 0));
    check(avfilter_graph_config(graph_.get(), nullptr));
  }

  void check(int status) const {
    if (status < 0) fail(failureText(status));
  }

  // Hands on what the chain has ready; at the end, everything it holds.
  void drain(bool atEnd) {
    while (!done_) {
      // While input is still coming, only frames already waiting are taken. At the end the sink
      // asks the chain for more until it reports EOF.
      int status = av_buffersink_get_frame_flags(sink_, filtered_.get(), atEnd ? 0 : AV_BUFFERSINK_FLAG_NO_REQUEST);
      if (status == AVERROR(EAGAIN)) return;
      if (status == AVERROR_EOF) {
        // The trim has passed its end: nothing more is wanted.
        if (!atEnd) done_ = true;
        return;
      }
      if (status < 0) fail(failureText(status));
      const auto* samples = reinterpret_cast<const float*>(filtered_->data[0]);
      const std::span<const float> block(samples, static_cast<std::size_t>(filtered_->nb_samples));
      // The block points into filtered_, which is released right after the call, so the sink must
      // copy what it wants to keep. Empty blocks are not passed on.
      const bool wantsMore = block.empty() || (*consumer_)(block);
      av_frame_unref(filtered_.get());
      if (!wantsMore) done_ = satisfied_ = true;
    }
  }

  std::string name_;
  std::stop_token stop_;
  FormatPointer format_;
  CodecPointer codec_;
  AVStream* stream_ = nullptr;
  std::int64_t tsOffset_ = 0;
  FramePointer frame_, filtered_;
  std::unique_ptr<AVFilterGraph, GraphFreer> graph_;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  int inputFormat_ = -1;
  int inputRate_ = 0;
  AVChannelLayout inputLayout_{};
  std::string chain_;
  int sampleRate_ = 0;
  std::int64_t startMicros_ = 0;
  std::optional<std::int64_t> durationMicros_;
  // Points at the caller's sink and is valid only while run() is executing.
  const SampleSink* consumer_ = nullptr;
  bool sawFirst_ = false;
  bool done_ = false;
  bool satisfied_ = false;  // the sink declined more samples
  int decodedFrames_ = 0;
  DamageLog damage_;
  // All in microseconds: the time of the packet or frame in hand, and the time expected for the
  // one after it.
  std::int64_t pts_ = 0, dts_ = 0, nextPts_ = 0, nextDts_ = 0;
  std::int64_t previousPacketPts_ = AV_NOPTS_VALUE;
  // The sample position where the next frame should begin, updated by av_rescale_delta;
  // AV_NOPTS_VALUE means start afresh.
  std::int64_t rescaleDeltaLast_ = AV_NOPTS_VALUE;
};

}  // namespace

bool streamAudioInProcess(const fs::path& file, const std::string& filterChain, double outputStart,
                          std::optional<double> duration, int sampleRate, const SampleSink& sink,
                          const std::stop_token& stopToken) {
  Decoding decoding(file, stopToken);
  // False comes back before the sink has seen any sample, so the caller can still read the file
  // another way. Later failures throw.
  if (!decoding.open(file)) return false;
  std::optional<std::int64_t> durationMicros;
  if (duration) durationMicros = commandMicroseconds(*duration);
  decoding.run(filterChain, sampleRate, commandMicroseconds(outputStart), durationMicros, sink);
  return true;
}

}  // namespace dedava::FFmpegTool::detail
