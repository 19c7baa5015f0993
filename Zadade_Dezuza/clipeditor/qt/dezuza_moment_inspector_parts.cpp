/*
 * Carries values both ways between the inspector and a part. A part's request only goes to the
 * callback; the stored value changes when the inspector passes the edit back through show(), which
 * signals real changes only.
 */
#include "clipeditor/qt/dezuza_moment_inspector_parts.h"

#include <utility>

namespace dedava::dezuza {

DezuzaCaptionStyleBinding::DezuzaCaptionStyleBinding(std::function<void(CaptionStyle::ID)> select, QObject* parent)
    : QObject(parent), select_(std::move(select)) {}

void DezuzaCaptionStyleBinding::select(CaptionStyle::ID style) {
  if (select_) select_(style);
}

void DezuzaCaptionStyleBinding::show(CaptionStyle::ID style) {
  // selection_ starts as electricBlue, so showing that style first emits nothing.
  if (style == selection_) return;
  selection_ = style;
  emit selectionChanged(style);
}

DezuzaCaptionWordEditsBinding::DezuzaCaptionWordEditsBinding(
    std::shared_ptr<const Transcript> transcript, std::function<void(std::vector<DezuzaCaptionWordEdit>)> setWordEdits,
    QObject* parent)
    : QObject(parent), transcript_(std::move(transcript)), setWordEdits_(std::move(setWordEdits)) {}

void DezuzaCaptionWordEditsBinding::setWordEdits(std::vector<DezuzaCaptionWordEdit> edits) {
  if (setWordEdits_) setWordEdits_(std::move(edits));
}

void DezuzaCaptionWordEditsBinding::show(Value value) {
  if (value == value_) return;
  value_ = std::move(value);
  // Emitted after the value is stored, so a slot that reads value() gets the new one.
  emit changed();
}

}  // namespace dedava::dezuza
