/*
 * Carries one clip edge from typed text to a commit. Both ways of committing, submit() and
 * focusLost(), go through accept(), which compares the text with the value's display form, parses
 * it and holds it against the range. Accepting rewrites the text but leaves value_ alone; that
 * changes only when the caller answers with setInputs().
 */
#include "clipeditor/dezuza_precise_time_field_model.h"

#include "async/executor.h"
#include "foundation/format.h"
#include "foundation/unicode_text.h"
#include "look/time_formatting.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace dedava::dezuza {

std::optional<double> DezuzaPreciseTimeFieldModel::parse(std::string_view text) {
  const std::string_view trimmed = unicode_text::trimmedWhitespace(text);
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  // Reaching size() + 1 ends the loop, so a last piece without a colon after it is still
  // collected.
  while (from <= trimmed.size()) {
    const std::size_t colon = std::min(trimmed.find(':', from), trimmed.size());
    if (colon > from) pieces.push_back(trimmed.substr(from, colon - from));
    from = colon + 1;
  }
  if (pieces.empty() || pieces.size() > 3) return std::nullopt;
  double total = 0;
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    const std::optional<double> value = parseDouble(pieces[index]);
    if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
    if (index > 0 && *value >= 60) return std::nullopt;
    // "1:02:03" runs 1, then 62, then 3723. The first piece has no upper limit, so "90:00" is
    // 5400.
    total = total * 60 + *value;
  }
  return total;
}

std::string DezuzaPreciseTimeFieldModel::displayForm(double seconds) {
  return TimeFormatting::millisecondTimestamp(seconds);
}

DezuzaPreciseTimeFieldModel::DezuzaPreciseTimeFieldModel(std::string label, double value, DezuzaTimeRange validRange,
                                                         std::function<void(double)> onCommit, Executor& commitExecutor)
    : label_(std::move(label)),
      value_(value),
      validRange_(validRange),
      onCommit_(std::move(onCommit)),
      commitExecutor_(commitExecutor) {}

std::optional<std::string> DezuzaPreciseTimeFieldModel::shownRefusal() const {
  if (!refusal_ || refusal_->range != validRange_) return std::nullopt;
  return refusal_->message;
}

void DezuzaPreciseTimeFieldModel::appear() {
  text_ = displayForm(value_);
  refusal_.reset();
  suppressNextBlurCommit_ = false;
}

void DezuzaPreciseTimeFieldModel::setInputs(double value, DezuzaTimeRange validRange) {
  // Stored before the early return, so accept() checks against the new range while half-typed text
  // survives.
  validRange_ = validRange;
  // A NaN value compares unequal to itself and so counts as a change.
  if (value == value_) return;
  value_ = value;
  text_ = displayForm(value_);
  refusal_.reset();
}

std::optional<double> DezuzaPreciseTimeFieldModel::accept() {
  // Texts are compared, not numbers: a value of 83.40004 shows as 01:23.400, and parsing that
  // untouched text would move the edge to 83.4.
  const std::string shown = displayForm(value_);
  if (text_ == shown) return std::nullopt;
  const std::optional<double> parsed = parse(text_);
  if (!parsed) {
    refusal_ = Refusal{"\u201C" + text_ + "\u201D isn\u2019t a time. Type one like 1:23.4.", validRange_};
    text_ = shown;
    return std::nullopt;
  }
  const double t = *parsed;
  // With an upper bound of 12.3456, a typed 12.346 is 0.0004 too high and becomes the bound
  // itself.
  if (validRange_.lower - boundTolerance <= t && t <= validRange_.upper + boundTolerance) {
    const double clamped = std::min(std::max(t, validRange_.lower), validRange_.upper);
    text_ = displayForm(clamped);
    refusal_.reset();
    return clamped;
  }
  refusal_ =
      Refusal{"Type a time between " + displayForm(validRange_.lower) + " and " + displayForm(validRange_.upper) + ".",
              validRange_};
  text_ = shown;
  return std::nullopt;
}

void DezuzaPreciseTimeFieldModel::submit(const std::function<void()>& takeFocusAway) {
  // Set before the focus moves, since focusLost() may run inside takeFocusAway() and would commit
  // the same text a second time.
  suppressNextBlurCommit_ = true;
  if (takeFocusAway) takeFocusAway();
  const std::optional<double> accepted = accept();
  if (!accepted || !onCommit_) return;
  // Runs after the key's event, whatever happens to the field meanwhile.
  commitExecutor_.post([commit = onCommit_, seconds = *accepted] { commit(seconds); });
}

void DezuzaPreciseTimeFieldModel::focusLost() {
  if (std::exchange(suppressNextBlurCommit_, false)) return;
  const std::optional<double> accepted = accept();
  if (accepted && onCommit_) onCommit_(*accepted);
}

}  // namespace dedava::dezuza
