// The row under a recording in the session details that says what a video
// plays and lets the user choose its audio: the summary, the picker (only
// with a recorder to offer), the busy mark of the changing video, and the
// text of the last refused change. Reads and calls the session model on the
// main executor; tells its one listener whenever anything shown may differ.
#pragma once

#include "session/model.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

class DezuzaAudioChoiceRowModel {
 public:
  static constexpr std::string_view pickerTitle = "Audio";
  static constexpr std::string_view pickerHelp =
      "Automatic matches the recorders again. A recorder you pick is synced first and refused if its sound doesn't "
      "match this video.";

  DezuzaAudioChoiceRowModel(std::shared_ptr<DezuzaModel> model, Uuid videoID);
  DezuzaAudioChoiceRowModel(const DezuzaAudioChoiceRowModel&) = delete;
  DezuzaAudioChoiceRowModel& operator=(const DezuzaAudioChoiceRowModel&) = delete;

  const Uuid& videoID() const { return videoID_; }
  // None: the row is empty and takes no room.
  std::optional<std::string> summary() const;
  std::vector<DezuzaAudioChoice> choices() const;
  // Three entries or more: a recorder besides "Automatic" and "Camera audio".
  bool showsPicker() const;
  // The entry shown as chosen, by its place in choices().
  std::optional<int> currentIndex() const;
  bool pickerEnabled() const;
  // This video's change runs.
  bool isBusy() const;
  const std::optional<std::string>& refusal() const { return state_->refusal; }

  // The user picked the entry at `index`: the chosen recorder or camera
  // again does nothing; anything else (also "Automatic" again) clears the
  // refusal and starts the change, whose error becomes the refusal.
  void pick(int index);
  // The running change, none before the first.
  const std::optional<Job<void>>& change() const { return change_; }

  // Called after every change of what the row shows.
  void setChanged(std::function<void()> changed);

 private:
  struct State {
    std::optional<std::string> refusal;
    std::function<void()> changed;
    void notify() const {
      if (changed) changed();
    }
  };
  static Task<void> carryOut(std::shared_ptr<DezuzaModel> model, std::weak_ptr<State> state,
                             DezuzaAudioChoice::Kind kind, Uuid videoID);
  void observeFlow();

  std::shared_ptr<DezuzaModel> model_;
  Uuid videoID_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::optional<Job<void>> change_;
  std::vector<ObservationToken> observations_;
  ObservationToken phaseObservation_;
};

}  // namespace dedava::dezuza
