/*
 * Answers the row's questions from the session model at each call and stores just the last refusal
 * itself. Changes flow the other way: the observers set up in the constructor, the start of a pick
 * and a failed pick all end in State::notify, and the listener then reads the values afresh. State
 * sits behind a shared pointer that observers and the running coroutine hold weakly, so a late
 * notice finds it gone once the row model is destroyed.
 */
#include "intake/dezuza_audio_choice_row_model.h"

#include <algorithm>

namespace dedava::dezuza {

DezuzaAudioChoiceRowModel::DezuzaAudioChoiceRowModel(std::shared_ptr<DezuzaModel> model, Uuid videoID)
    : model_(std::move(model)), videoID_(videoID) {
  auto tell = [state = std::weak_ptr<State>(state_)](ObservedChange change) {
    if (change != ObservedChange::didChange) return;
    if (const auto alive = state.lock()) alive->notify();
  };
  observations_.push_back(model_->appModel().projects.observe(tell));
  observations_.push_back(model_->audioChoiceInFlight.observe(tell));
  observations_.push_back(model_->isLeavingSession.observe(tell));
  // A new flow brings its own phase, so the phase observer moves over to it before the listener is
  // told.
  observations_.push_back(model_->flow.observe([this, tell](ObservedChange change) {
    if (change == ObservedChange::didChange) observeFlow();
    tell(change);
  }));
  observeFlow();
}

void DezuzaAudioChoiceRowModel::observeFlow() {
  // Let go of first, so that with no current flow no observer of the former one stays behind.
  phaseObservation_ = {};
  if (const auto& current = model_->flow.get()) {
    phaseObservation_ = current->observePhase([state = std::weak_ptr<State>(state_)](ObservedChange change) {
      if (change != ObservedChange::didChange) return;
      if (const auto alive = state.lock()) alive->notify();
    });
  }
}

std::optional<std::string> DezuzaAudioChoiceRowModel::summary() const { return model_->audioSummary(videoID_); }

std::vector<DezuzaAudioChoice> DezuzaAudioChoiceRowModel::choices() const { return model_->audioChoices(videoID_); }

bool DezuzaAudioChoiceRowModel::showsPicker() const { return choices().size() >= 3; }

std::optional<int> DezuzaAudioChoiceRowModel::currentIndex() const {
  const auto current = model_->currentAudioChoice(videoID_);
  if (!current) return std::nullopt;
  const auto offered = choices();
  const auto found = std::find_if(offered.begin(), offered.end(),
                                  [&](const DezuzaAudioChoice& choice) { return choice.kind == *current; });
  if (found == offered.end()) return std::nullopt;
  return static_cast<int>(found - offered.begin());
}

bool DezuzaAudioChoiceRowModel::pickerEnabled() const { return model_->canChooseAudio(); }

bool DezuzaAudioChoiceRowModel::isBusy() const { return model_->audioChoiceInFlight.get().contains(videoID_); }

void DezuzaAudioChoiceRowModel::pick(int index) {
  const auto offered = choices();
  if (index < 0 || index >= static_cast<int>(offered.size())) return;
  const DezuzaAudioChoice::Kind kind = offered[static_cast<std::size_t>(index)].kind;
  // With no current choice the optional compares unequal to every kind, so the pick goes ahead.
  if (kind == model_->currentAudioChoice(videoID_) && kind != DezuzaAudioChoice::Kind::automatic()) return;
  // Cleared before the job is spawned, so a refusal from the new change cannot be wiped by this
  // reset.
  state_->refusal.reset();
  state_->notify();
  change_ = spawn(model_->mainExecutor(), carryOut(model_, state_, kind, videoID_));
}

// Static and given its arguments by value because the coroutine may outlive the row model: its
// frame keeps the session model alive, but not the row's state.
Task<void> DezuzaAudioChoiceRowModel::carryOut(std::shared_ptr<DezuzaModel> model, std::weak_ptr<State> state,
                                               DezuzaAudioChoice::Kind kind, Uuid videoID) {
  std::optional<std::string> refusal;
  try {
    co_await model->chooseAudio(kind, videoID);
  } catch (const std::exception& error) {
    refusal = error.what();
  }
  if (const auto alive = state.lock(); alive && refusal) {
    alive->refusal = std::move(refusal);
    alive->notify();
  }
}

void DezuzaAudioChoiceRowModel::setChanged(std::function<void()> changed) { state_->changed = std::move(changed); }

}  // namespace dedava::dezuza
