// The text field in which the user types one clip edge as a time of the
// recording, without drawing: what it shows, how typed text reads as a time,
// the refusal under the field, and when an accepted time is committed.
//
// The field shows its edge to the millisecond ("01:23.400"), reads
// "1:23.4", "83.4" or "1:02:03", takes a time within half a millisecond
// outside the valid range as the nearer bound, and refuses anything else with
// a message. It commits once: on Return (after the key's event, through the
// UI executor; the focus loss that Return causes commits nothing) or when it
// loses focus after an edit. An unchanged text commits nothing, so leaving
// the field untouched never makes an undo step. Main thread only.
#pragma once

#include "async/executor.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dedava::dezuza {

// A closed range of seconds.
struct DezuzaTimeRange {
  double lower = 0;
  double upper = 0;
  bool contains(double seconds) const { return lower <= seconds && seconds <= upper; }
  bool operator==(const DezuzaTimeRange&) const = default;
};

class DezuzaPreciseTimeFieldModel {
 public:
  static constexpr std::string_view helpText = "Type a time like 1:23.4 and press Return (undoable)";
  // How far outside the range a typed time is still taken as the bound.
  static constexpr double boundTolerance = 0.0005;

  // Seconds, minutes:seconds or hours:minutes:seconds; empty pieces between
  // colons are dropped ("1::23", ":30"); every piece is plain decimal
  // notation (C notation whatever the locale) and may carry a fraction;
  // minutes and seconds after the first piece stay below 60. None for
  // anything else, for a negative and for a value that is not finite.
  static std::optional<double> parse(std::string_view text);
  // "mm:ss.mmm", or "h:mm:ss.mmm" from one hour on.
  static std::string displayForm(double seconds);

  // `commitExecutor` runs the commit that Return defers; it must outlive
  // the field.
  DezuzaPreciseTimeFieldModel(std::string label, double value, DezuzaTimeRange validRange,
                              std::function<void(double)> onCommit, Executor& commitExecutor);

  // "Clip starts at time".
  std::string title() const { return label_ + " time"; }
  double value() const { return value_; }
  const DezuzaTimeRange& validRange() const { return validRange_; }

  const std::string& text() const { return text_; }
  // The user's typing.
  void setText(std::string text) { text_ = std::move(text); }

  // The refusal to show: only while the valid range is the one it was made
  // for (a moved other edge hides it).
  std::optional<std::string> shownRefusal() const;

  // The field appears: it shows its value, with no refusal.
  void appear();
  // The caller's current edge and range. A new value replaces the text and
  // clears the refusal; a new range alone changes neither.
  void setInputs(double value, DezuzaTimeRange validRange);

  // The typed text as a time to commit, or none (unchanged, refused). Sets
  // the text and the refusal as it goes.
  std::optional<double> accept();
  // Return: `takeFocusAway` unfocuses the field (whose focus loss then
  // commits nothing); an accepted time is committed after the current event.
  void submit(const std::function<void()>& takeFocusAway);
  // The field lost keyboard focus.
  void focusLost();

 private:
  struct Refusal {
    std::string message;
    DezuzaTimeRange range;
  };

  std::string label_;
  double value_;
  DezuzaTimeRange validRange_;
  std::function<void(double)> onCommit_;
  Executor& commitExecutor_;
  std::string text_;
  std::optional<Refusal> refusal_;
  bool suppressNextBlurCommit_ = false;
};

}  // namespace dedava::dezuza
