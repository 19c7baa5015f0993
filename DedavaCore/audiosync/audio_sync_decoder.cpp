/*
 * Builds a decoder either from the media layer's stream and range calls or from an extractor that
 * reads one range at a time. Either way the object holds one stream function and one ranges
 * function. The extractor form imitates a stream by asking for consecutive windows and passing
 * them to the sink until the audio runs out.
 */
#include "audiosync/audio_sync_decoder.h"

#include "foundation/cancellation.h"

#include <cmath>

namespace dedava {

namespace {

constexpr double extractorWindowSeconds = 180.0;

}  // namespace

AudioSyncDecoder AudioSyncDecoder::ffmpeg() {
  return AudioSyncDecoder(
      [](const std::filesystem::path& file, int sampleRate, const SampleSink& sink, const std::stop_token& stopToken) {
        FFmpegTool::streamAudioSamples(file, 0, std::nullopt, sampleRate, sink, stopToken);
      },
      [](const std::filesystem::path& file, const std::vector<SampleRange>& ranges, int sampleRate,
         const std::stop_token& stopToken) { return FFmpegTool::audioSampleRanges(file, ranges, sampleRate, stopToken); });
}

AudioSyncDecoder::AudioSyncDecoder(Stream stream, Ranges ranges)
    : stream_(std::move(stream)), ranges_(std::move(ranges)) {}

AudioSyncDecoder::AudioSyncDecoder(SampleExtractor extractor)
    : stream_([extractor](const std::filesystem::path& file, int sampleRate, const SampleSink& sink,
                          const std::stop_token& stopToken) {
        const auto full = static_cast<std::size_t>(std::llround(extractorWindowSeconds * sampleRate));
        for (double start = 0;; start += extractorWindowSeconds) {
          // Stopping throws instead of returning, because a plain return would look to
          // buildFeatures like the end of the audio.
          if (stopToken.stop_requested()) throw CancelledError();
          std::vector<float> samples = extractor(file, start, extractorWindowSeconds, sampleRate, stopToken);
          if (samples.empty() || !sink(samples)) return;
          // A window up to a quarter second short still counts as full: at 16000 Hz, full is
          // 2880000 samples, and only a window below 2876000 ends the stream.
          if (samples.size() + static_cast<std::size_t>(sampleRate / 4) < full) return;
        }
      }),
      ranges_([extractor](const std::filesystem::path& file, const std::vector<SampleRange>& ranges, int sampleRate,
                          const std::stop_token& stopToken) {
        std::vector<std::vector<float>> samples;
        for (const auto& range : ranges) samples.push_back(extractor(file, range.start, range.duration, sampleRate, stopToken));
        return samples;
      }) {}

}  // namespace dedava
