// The sound card's output of the preview engine: a QAudioSink (Qt
// Multimedia) in pull mode on a thread of its own. Scheduled blocks are kept
// on the engine's clock; each time the sink asks for sound, the output works
// out when that sound will be heard (now plus what the sink still holds) and
// hands over what is scheduled for that moment, silence where nothing is.
// Without a sound server there is no device: the output says it is not
// available and the engine plays silently on its clock.
#pragma once

#include "async/executor.h"
#include "preview/audio_output.h"

#include <memory>

namespace dedava::dezuza::preview {

class QtAudioOutput final : public AudioOutput {
 public:
  // `clock` is the engine's main executor; its clock is read from the sink's thread.
  explicit QtAudioOutput(const MainExecutor& clock);
  ~QtAudioOutput() override;
  QtAudioOutput(const QtAudioOutput&) = delete;
  QtAudioOutput& operator=(const QtAudioOutput&) = delete;

  Clock::duration leadTime() const override;
  bool isAvailable() const override;
  void schedule(const float* samples, std::size_t frames, Clock::time_point when) override;
  void flush(Clock::time_point from) override;

  // A fixed delay of the device beyond the sink's own buffer, added when
  // working out when sound is heard.
  void setDeviceLatency(Clock::duration latency);

  struct Sink;

 private:
  std::shared_ptr<Sink> sink_;
};

}  // namespace dedava::dezuza::preview
