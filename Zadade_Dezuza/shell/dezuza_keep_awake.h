// Keeping the computer from falling asleep while long work runs (model
// downloads, session runs, exports): `begin` with a reason returns a token,
// `end` with that token lets the computer sleep again. Both may be called
// from any thread. Callers pair every begin with one end (Hold does it).
//
// A plain value of two functions, so the configuration and the first-run
// dependencies can be given another implementation (a recorder in tests).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace dedava::dezuza {

class DezuzaKeepAwake {
 public:
  // What begin hands back; each implementation derives its own. An empty
  // token is valid (nothing was held) and may be ended.
  class Activity {
   public:
    virtual ~Activity() = default;
  };
  using Token = std::shared_ptr<Activity>;
  using Begin = std::function<Token(const std::string& reason)>;
  using End = std::function<void(Token)>;

  DezuzaKeepAwake(Begin begin, End end) : begin_(std::move(begin)), end_(std::move(end)) {}

  Token begin(const std::string& reason) const { return begin_ ? begin_(reason) : Token(); }
  void end(Token token) const {
    if (end_) end_(std::move(token));
  }

  // The production keep-awake: forwards to the system implementation the
  // application installed at start-up (the login manager's sleep inhibitor,
  // see shell/qt/dezuza_logind_keep_awake.h). Before one is installed, begin
  // returns an empty token and logs that nothing is held.
  static DezuzaKeepAwake system();
  // Replaces the system implementation for every value system() made, also
  // those made before; none uninstalls it.
  static void installSystem(std::optional<DezuzaKeepAwake> implementation);

  // Holds nothing, logs nothing.
  static DezuzaKeepAwake none();

  // Begins at construction and ends once, at destruction or at release().
  class Hold {
   public:
    Hold() = default;
    Hold(const DezuzaKeepAwake& keepAwake, const std::string& reason);
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }
    void release();
    bool isHolding() const { return end_ != nullptr; }

   private:
    DezuzaKeepAwake::End end_;
    Token token_;
  };

 private:
  Begin begin_;
  End end_;
};

// A keep-awake that holds nothing and records every call, for tests of the
// code that keeps the computer awake. Safe from any thread.
class DezuzaKeepAwakeRecorder {
 public:
  struct Event {
    enum class Kind { begin, end };
    Kind kind;
    std::string reason;  // the reason of the begin this event belongs to
    int serial;          // the begin's number, from 1; its end carries the same
    bool operator==(const Event&) const = default;
  };

  DezuzaKeepAwakeRecorder();

  // Begins and ends recorded here; the recorder may go before the value.
  DezuzaKeepAwake keepAwake() const;

  std::vector<Event> events() const;
  // The reasons of the begins not ended yet, in begin order.
  std::vector<std::string> activeReasons() const;
  // Ends that named no token of this recorder, or a token already ended.
  int unmatchedEnds() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace dedava::dezuza
