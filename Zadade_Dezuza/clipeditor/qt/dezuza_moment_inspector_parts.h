// The two parts of the clip inspector that higher folders draw: the caption
// style gallery and the caption word editor. The inspector makes them
// through factories its owner passes in, and hands each a binding: the
// current value (read back from the edit at every change, and signalled),
// and the way to change it, which goes through the clip's edit session as
// one undo step. A part made once keeps its own view state while the edit
// changes.
#pragma once

// moc reads only the signals; the core's headers use C++20 it cannot parse.
#ifndef Q_MOC_RUN
#include "ordering/moment_edit.h"
#include "transcript/transcript.h"
#endif

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace dedava::dezuza {

class DezuzaCaptionStyleBinding : public QObject {
  Q_OBJECT
 public:
  explicit DezuzaCaptionStyleBinding(std::function<void(CaptionStyle::ID)> select, QObject* parent = nullptr);

  CaptionStyle::ID selection() const { return selection_; }
  // A card was pressed.
  void select(CaptionStyle::ID style);
  // The inspector shows the edit's style.
  void show(CaptionStyle::ID style);

 signals:
  void selectionChanged(CaptionStyle::ID style);

 private:
  std::function<void(CaptionStyle::ID)> select_;
  CaptionStyle::ID selection_ = CaptionStyle::ID::electricBlue;
};

class DezuzaCaptionWordEditsBinding : public QObject {
  Q_OBJECT
 public:
  struct Value {
    double rangeStart = 0;  // the clip's trim, recording seconds
    double rangeEnd = 0;
    std::vector<DezuzaCaptionWordEdit> wordEdits;
    bool burnsCaptions = false;  // chooses the wording of its refusals
    bool operator==(const Value&) const = default;
  };

  DezuzaCaptionWordEditsBinding(std::shared_ptr<const Transcript> transcript,
                                std::function<void(std::vector<DezuzaCaptionWordEdit>)> setWordEdits,
                                QObject* parent = nullptr);

  const Transcript& transcript() const { return *transcript_; }
  const Value& value() const { return value_; }
  // The editor's whole new list of corrections.
  void setWordEdits(std::vector<DezuzaCaptionWordEdit> edits);
  // The inspector shows the edit.
  void show(Value value);

 signals:
  void changed();

 private:
  std::shared_ptr<const Transcript> transcript_;
  std::function<void(std::vector<DezuzaCaptionWordEdit>)> setWordEdits_;
  Value value_;
};

// Each makes its part as a child of `parent`; an empty factory leaves the
// part out.
struct DezuzaMomentInspectorParts {
  std::function<QWidget*(DezuzaCaptionStyleBinding& binding, QWidget* parent)> styleGallery;
  std::function<QWidget*(DezuzaCaptionWordEditsBinding& binding, QWidget* parent)> captionWordEditor;
};

}  // namespace dedava::dezuza
