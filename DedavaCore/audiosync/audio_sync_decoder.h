// How audio matching reads its recordings: a whole recording streamed into a
// feature build, and the short windows of fine timing, several of one
// recording in one pass. The default decoder is the media layer's: one
// decoder run per streamed recording (in process from the head) and one per
// set of windows, never one per window.
#pragma once

#include "media/analysis_audio.h"

#include <filesystem>
#include <functional>
#include <stop_token>
#include <type_traits>
#include <vector>

namespace dedava {

class AudioSyncDecoder {
 public:
  using SampleSink = FFmpegTool::SampleSink;
  using SampleRange = FFmpegTool::SampleRange;
  // Hands the recording's mono 32-bit float samples at the sample rate to the
  // sink, in order, until the audio ends or the sink answers false; throws on
  // failure, passing on what the sink throws.
  using Stream =
      std::function<void(const std::filesystem::path&, int sampleRate, const SampleSink&, const std::stop_token&)>;
  // The samples of each range (fewer at the end of the audio, none past it);
  // throws on failure.
  using Ranges = std::function<std::vector<std::vector<float>>(
      const std::filesystem::path&, const std::vector<SampleRange>&, int sampleRate, const std::stop_token&)>;
  // (file, start seconds, duration seconds, sample rate, stop) → the samples
  // of one range, as Ranges gives them for one.
  using SampleExtractor = std::function<std::vector<float>(const std::filesystem::path&, double, double, int,
                                                           const std::stop_token&)>;

  // The media layer's reads (libav* in process, or ffmpeg).
  static AudioSyncDecoder ffmpeg();

  // Reads through a single-range extractor: a stream in consecutive windows
  // of 180 s until one comes back more than a quarter second short, each
  // range on its own. For decoders that cannot stream.
  AudioSyncDecoder(SampleExtractor extractor);  // NOLINT(google-explicit-constructor): a decoder of its own
  template <typename Extractor>
    requires(std::is_invocable_r_v<std::vector<float>, Extractor&, const std::filesystem::path&, double, double, int,
                                   const std::stop_token&> &&
             !std::is_same_v<std::remove_cvref_t<Extractor>, SampleExtractor>)
  AudioSyncDecoder(Extractor extractor)  // NOLINT(google-explicit-constructor)
      : AudioSyncDecoder(SampleExtractor(std::move(extractor))) {}
  AudioSyncDecoder(Stream stream, Ranges ranges);

  // Both may be called from any thread.
  void stream(const std::filesystem::path& file, int sampleRate, const SampleSink& sink,
              const std::stop_token& stopToken) const {
    stream_(file, sampleRate, sink, stopToken);
  }
  std::vector<std::vector<float>> ranges(const std::filesystem::path& file, const std::vector<SampleRange>& ranges,
                                         int sampleRate, const std::stop_token& stopToken) const {
    return ranges_(file, ranges, sampleRate, stopToken);
  }

 private:
  Stream stream_;
  Ranges ranges_;
};

}  // namespace dedava
