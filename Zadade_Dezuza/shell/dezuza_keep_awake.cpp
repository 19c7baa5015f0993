/*
 * Pairs a begin function that yields a token with an end function that takes it back, to keep the
 * computer awake meanwhile. The system pair forwards to an implementation installed at run time,
 * the empty pair does nothing, and the recorder's pair notes what was begun and ended. A Hold
 * carries one token from begin to its single end, across moves. The installed implementation and
 * the recorder's state are each guarded by their own mutex.
 */
#include "shell/dezuza_keep_awake.h"

#include "foundation/core_log.h"

#include <utility>

namespace dedava::dezuza {

namespace {

std::mutex systemMutex;
std::shared_ptr<const DezuzaKeepAwake> installedSystem;

// Returns a shared copy, so the caller runs the implementation outside the lock and it stays alive
// even if another is installed meanwhile.
std::shared_ptr<const DezuzaKeepAwake> systemImplementation() {
  std::lock_guard lock(systemMutex);
  return installedSystem;
}

}  // namespace

DezuzaKeepAwake DezuzaKeepAwake::system() {
  // Both functions look the implementation up on each call, so a value obtained before
  // installSystem() still reaches what is installed later.
  return DezuzaKeepAwake(
      [](const std::string& reason) -> Token {
        if (auto implementation = systemImplementation()) return implementation->begin(reason);
        CoreLog::info("[keep-awake] no system keep-awake installed; the computer may sleep during \"" +
                      CoreLog::escaped(reason) + "\"");
        return {};
      },
      [](Token token) {
        // The token goes to whatever is installed at this moment, which need not be what began it.
        if (auto implementation = systemImplementation()) implementation->end(std::move(token));
      });
}

void DezuzaKeepAwake::installSystem(std::optional<DezuzaKeepAwake> implementation) {
  // No value uninstalls: the pointer becomes null, and later begins log and return an empty token.
  auto shared = implementation ? std::make_shared<const DezuzaKeepAwake>(std::move(*implementation)) : nullptr;
  std::lock_guard lock(systemMutex);
  installedSystem = std::move(shared);
}

DezuzaKeepAwake DezuzaKeepAwake::none() {
  return DezuzaKeepAwake([](const std::string&) { return Token(); }, [](Token) {});
}

// A missing end function becomes a no-op, so a non-null end_ marks a hold not yet released.
DezuzaKeepAwake::Hold::Hold(const DezuzaKeepAwake& keepAwake, const std::string& reason)
    : end_(keepAwake.end_ ? keepAwake.end_ : End([](Token) {})), token_(keepAwake.begin(reason)) {}

// Empties the source, so releasing it later does nothing and the token is ended once.
DezuzaKeepAwake::Hold::Hold(Hold&& other) noexcept
    : end_(std::exchange(other.end_, nullptr)), token_(std::exchange(other.token_, nullptr)) {}

DezuzaKeepAwake::Hold& DezuzaKeepAwake::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    // Ends the activity already held before its token is overwritten.
    release();
    end_ = std::exchange(other.end_, nullptr);
    token_ = std::exchange(other.token_, nullptr);
  }
  return *this;
}

void DezuzaKeepAwake::Hold::release() {
  // Clears end_ before calling it, so a repeated release() does nothing. An empty token is still
  // passed to end.
  if (auto end = std::exchange(end_, nullptr)) end(std::exchange(token_, nullptr));
}

// ---- recorder ----------------------------------------------------------------

struct DezuzaKeepAwakeRecorder::State {
  struct Activity : DezuzaKeepAwake::Activity {
    Activity(int serial, std::string reason) : serial(serial), reason(std::move(reason)) {}
    int serial;
    std::string reason;
  };
  mutable std::mutex mutex;
  std::vector<Event> events;
  std::vector<std::shared_ptr<Activity>> active;
  int nextSerial = 1;
  int unmatchedEnds = 0;
};

DezuzaKeepAwakeRecorder::DezuzaKeepAwakeRecorder() : state_(std::make_shared<State>()) {}

DezuzaKeepAwake DezuzaKeepAwakeRecorder::keepAwake() const {
  // The functions don't keep the state alive: once it is gone, begin returns an empty token and
  // end is ignored.
  std::weak_ptr<State> weakState = state_;
  return DezuzaKeepAwake(
      [weakState](const std::string& reason) -> DezuzaKeepAwake::Token {
        auto state = weakState.lock();
        if (!state) return {};
        std::lock_guard lock(state->mutex);
        auto activity = std::make_shared<State::Activity>(state->nextSerial++, reason);
        state->events.push_back(Event{Event::Kind::begin, reason, activity->serial});
        state->active.push_back(activity);
        return activity;
      },
      [weakState](DezuzaKeepAwake::Token token) {
        auto state = weakState.lock();
        if (!state) return;
        std::lock_guard lock(state->mutex);
        for (auto it = state->active.begin(); it != state->active.end(); ++it) {
          // Matches by identity, not reason: of two begins for "export" with serials 1 and 2,
          // ending the second leaves the first active.
          if (*it == token) {
            state->events.push_back(Event{Event::Kind::end, (*it)->reason, (*it)->serial});
            state->active.erase(it);
            return;
          }
        }
        // Counts an empty, foreign or already ended token without an event: begin, end, end leaves
        // two events and a count of 1.
        ++state->unmatchedEnds;
      });
}

std::vector<DezuzaKeepAwakeRecorder::Event> DezuzaKeepAwakeRecorder::events() const {
  std::lock_guard lock(state_->mutex);
  return state_->events;
}

// Lists reasons in begin order, repeating one that is active twice.
std::vector<std::string> DezuzaKeepAwakeRecorder::activeReasons() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> reasons;
  for (const auto& activity : state_->active) reasons.push_back(activity->reason);
  return reasons;
}

int DezuzaKeepAwakeRecorder::unmatchedEnds() const {
  std::lock_guard lock(state_->mutex);
  return state_->unmatchedEnds;
}

}  // namespace dedava::dezuza
