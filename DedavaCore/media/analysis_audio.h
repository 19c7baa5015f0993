// The audio that analysis works on: a recording's first audio stream decoded
// to 16 kHz mono 32-bit float, either as a whole-file WAV for transcription
// and speaker identification or as a short range held in memory. Both mix the
// channels with one filter chain, honour the recording's audio clock and
// read the channel layout through audioReadLayout. The seek-lead routines
// here serve every accurate cut of the media layer.
#pragma once

#include "media/audio_channel_routing.h"
#include "media/audio_read_layout.h"
#include "media/ffmpeg_tool.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::FFmpegTool {

// "-map" "0:a:0": the first audio stream of the first input.
const std::vector<std::string>& sourceAudioMap();

// A second output that copies the first real picture stream over the same
// window into the null muxer, so that the audio output keeps the picture's clock.
std::vector<std::string> pictureClockPin(const std::vector<std::string>& window);

// "-af" and the chain: the channel mix of the routing, then
// "aresample=async=1:min_comp=0.1" (+ ":first_pts=0" when padsHead).
std::vector<std::string> analysisFilters(const AudioChannelRouting& routing, bool padsHead);

// The command of audioSamples for a start already measured against `lead`;
// without a duration the read runs to the end of the audio.
FFmpegCommand audioSamplesCommand(const std::string& ffmpeg, const std::filesystem::path& file, double start,
                                  std::optional<double> duration, int sampleRate, const AudioReadLayout& layout,
                                  double lead);

// Reads that start this close to the head decode from the head: cheaper than
// a seek-lead probe, which costs a tool start of its own.
inline constexpr double headDecodeSeconds = 30.0;

// Mono 32-bit float samples of [start, start + duration) of the first audio
// stream at the sample rate. Throws FFmpegError (notInstalled first, then
// audioSamplesFailed), the layout read's errors and CancelledError. A
// duration of 0 or less gives no samples and runs nothing.
std::vector<float> audioSamples(const std::filesystem::path& file, double start, double duration, int sampleRate,
                                const std::stop_token& stopToken = {});

// Receives decoded samples in order, in blocks of any size, on the caller's
// thread or the process runner's reader thread; answers false when it needs
// no more.
using SampleSink = std::function<bool(std::span<const float> samples)>;

// The samples of audioSamples from `start` for `duration` seconds, or to the
// end of the audio without one, handed to the sink as they are decoded: a
// start within headDecodeSeconds of the head decodes in process (libav*, the
// same samples ffmpeg writes) unless the audio must follow the picture's
// clock; any other read is one ffmpeg run and a seek-lead probe, however long
// the recording. A sink that answers false
// ends the run early without failure; a sink that throws ends it and its
// exception is rethrown here. Otherwise throws as audioSamples.
void streamAudioSamples(const std::filesystem::path& file, double start, std::optional<double> duration,
                        int sampleRate, const SampleSink& sink, const std::stop_token& stopToken = {});

// A span of a recording, in seconds.
struct SampleRange {
  double start = 0;
  double duration = 0;
  bool operator==(const SampleRange&) const = default;
};

// The samples of several ranges of one recording (in any order, overlapping
// or not), each as audioSamples would give it, from one streamed read that
// runs from the earliest start to the latest end. Ranges past the audio's end
// come back short or empty. Throws as audioSamples.
std::vector<std::vector<float>> audioSampleRanges(const std::filesystem::path& file,
                                                  const std::vector<SampleRange>& ranges, int sampleRate,
                                                  const std::stop_token& stopToken = {});

// Whole 4-byte groups of little-endian floats; 1 to 3 trailing bytes are dropped.
std::vector<float> floatsFromBytes(std::string_view bytes);

// The routing the diarization WAV is read with: a declared stereo pair whose
// channels cancel in mono becomes invertedPair. `cancelsInMono` is asked only
// for a declared layout of exactly two channels.
AudioChannelRouting diarizationRouting(const AudioReadLayout& layout, const std::function<bool()>& cancelsInMono);

// The command that writes the 16 kHz mono float WAV (RF64 when large).
FFmpegCommand diarizationAudioCommand(const std::string& ffmpeg, const std::filesystem::path& source,
                                      const std::filesystem::path& destination, const AudioChannelRouting& routing,
                                      const std::optional<AudioClock>& clock);

// Decodes the whole first audio stream of `source` into a 16 kHz mono float
// WAV at `destination` (overwritten) and returns the routing it applied.
// `duration` feeds the polarity check and the progress fraction; when absent
// and needed it is probed. Throws the layout read's and the probe's errors,
// SpeechPolarity's, FFmpegError (notInstalled, extractFailed) and
// CancelledError. After a failure the destination is as ffmpeg left it.
AudioChannelRouting extractDiarizationAudio(const std::filesystem::path& source,
                                            const std::filesystem::path& destination,
                                            std::optional<double> duration = std::nullopt,
                                            const ProgressCallback& progress = {},
                                            const std::stop_token& stopToken = {});

// How far ahead of `start` a coarse input seek must land so that the first
// frame decoded after it is not beyond `start`: 1, 4, 16, ... seconds, one
// ffmpeg run per lead tried.
double audioSeekLead(const std::string& ffmpeg, const std::filesystem::path& input, double start,
                     const std::stop_token& stopToken = {});
double pictureSeekLead(const std::string& ffmpeg, const std::filesystem::path& input, double start,
                       const std::stop_token& stopToken = {});

// The time of the first frame in ffmpeg's framecrc output, or none.
std::optional<double> firstFrameTime(std::string_view framecrc);

namespace detail {
// streamAudioSamples always through one ffmpeg run, as it reads what it cannot
// decode in process.
void streamAudioSamplesThroughTool(const std::filesystem::path& file, double start, std::optional<double> duration,
                                   int sampleRate, const SampleSink& sink, const std::stop_token& stopToken = {});

// The lead search of the seek-lead routines; `firstFrameAfterSeek(lead)`
// answers the first frame's time after a seek to start − lead, or none.
double searchSeekLead(double start, const std::function<std::optional<double>(double lead)>& firstFrameAfterSeek);
}  // namespace detail

}  // namespace dedava::FFmpegTool
