// The clip view's live captions: the captions the export will burn, as the
// player previews them (the same words with the clip's fixes, grouped,
// sized and placed by the plan's caption style for the output picture and
// framing), or the one-line reason they cannot be shown. Computed off the
// main thread after a short wait, again whenever an input changes; a
// result for inputs that have changed since is dropped. Main thread only.
#pragma once

#include "async/job.h"
#include "async/task.h"
#include "framing/dezuza_live_framing.h"
#include "ordering/moment_edit.h"
#include "transcript/transcript.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace dedava::dezuza {

class DezuzaMomentDetailView;

struct DezuzaLiveCaptionRules {
  DezuzaLiveCaptionRules() = delete;

  static constexpr std::string_view noTranscript = "No transcript, so there are no captions to show.";
  static constexpr std::string_view staleFixes =
      "Some caption fixes no longer match the transcript. Export will refuse until they are fixed.";
  static constexpr std::string_view notExportable = "Captions appear once the clip can be exported.";
  static constexpr std::string_view noWords = "No timed words in this clip. Export with captions will fail.";
  static constexpr std::string_view unusableTiming =
      "Some words have no usable timing. Export with captions will fail.";
  static constexpr std::string_view doesNotFit =
      "A caption is too large to fit the frame. Export with captions will fail.";

  // The captions of a clip framed as given: none while the framing is not
  // ready (finding shots, failed, no preview), else a track or the first
  // reason that applies. Pure; safe off the main thread.
  static std::optional<DezuzaLiveFraming::Captions> compute(const Transcript* transcript, const DezuzaMomentEdit& edit,
                                                            double sourceDuration, const CaptionStyle& style,
                                                            const DezuzaLiveFraming::Framing& framing);
};

class DezuzaLiveCaptions : public std::enable_shared_from_this<DezuzaLiveCaptions> {
 public:
  // The wait before computing, so that a burst of changes computes once.
  static constexpr std::chrono::milliseconds settleDelay{120};

  // The task's key: a change of any restarts it.
  struct Inputs {
    std::optional<DezuzaLiveFraming::Plan> plan;
    std::optional<DezuzaMomentEdit> edit;
    std::shared_ptr<const Transcript> transcript;  // compared by value
    double sourceDuration = 0;
    bool operator==(const Inputs& other) const;
  };

  // `view` owns the value and outlives it.
  explicit DezuzaLiveCaptions(DezuzaMomentDetailView& view);
  ~DezuzaLiveCaptions();
  DezuzaLiveCaptions(const DezuzaLiveCaptions&) = delete;
  DezuzaLiveCaptions& operator=(const DezuzaLiveCaptions&) = delete;

  // Restarts the task when its inputs changed.
  void update();
  void stop();

  const std::optional<DezuzaLiveFraming::Captions>& captions() const { return captions_; }
  // How many computations were started off the main thread (for tests).
  std::int64_t computations() const { return computations_; }
  const std::optional<Job<void>>& task() const { return task_; }

 private:
  Inputs inputs() const;
  static Task<void> refreshLiveCaptions(std::weak_ptr<DezuzaLiveCaptions> weak);

  DezuzaMomentDetailView& view_;
  std::optional<DezuzaLiveFraming::Captions> captions_;
  std::optional<Inputs> key_;
  std::optional<Job<void>> task_;
  std::int64_t computations_ = 0;
  bool updating_ = false;
};

}  // namespace dedava::dezuza
