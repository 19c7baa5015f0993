// The clip settings column ("dezuza.momentInspector"): the title, the
// section picker ("dezuza.inspector.section", kept in the settings), and in a
// scroll area either the captions section (caption mode, the style gallery,
// the caption word editor) or the export section (the format menu
// "dezuza.inspector.preset", the shape picker, "You get", the preview note
// and the length warnings), with the save status line under both.
//
// It holds no edit: it redraws from the clip's edit session whenever one of
// the session's observed fields changes, and every control calls one of the
// session's named operations. The column is disabled unless the edit is
// loaded. The style gallery and the word editor come from the owner's
// factories.
#pragma once

#include "clipeditor/dezuza_moment_inspector_model.h"
#include "clipeditor/qt/dezuza_moment_inspector_parts.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QVBoxLayout;

namespace dedava::dezuza {

class DezuzaSegmentedControl;

class DezuzaMomentInspector : public QWidget {
  Q_OBJECT
 public:
  // The editor and the settings must outlive the inspector.
  DezuzaMomentInspector(DezuzaMomentEditor& editor, SettingsStore& settings, DezuzaMomentInspectorParts parts,
                        QWidget* parent = nullptr);
  ~DezuzaMomentInspector() override;

  // The kind of the clip's recording; none when the session has no record.
  void setSourceKind(std::optional<MediaFile::Kind> kind);
  // The recording's transcript once loaded; none while loading or without one.
  void setTranscript(std::shared_ptr<const Transcript> transcript);

  DezuzaMomentInspectorSection section() const { return section_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* makeCaptionsSection();
  QWidget* makeExportSection();
  void chooseSection(int index);
  void refresh();
  void refreshOutputs(const DezuzaMomentInspectorContent& content);

  DezuzaMomentEditor& editor_;
  SettingsStore& settings_;
  DezuzaMomentInspectorParts parts_;
  std::optional<MediaFile::Kind> sourceKind_;
  std::shared_ptr<const Transcript> transcript_;
  DezuzaMomentInspectorSection section_;
  std::vector<ObservationToken> observations_;

  DezuzaSegmentedControl* sectionPicker_;
  QWidget* captions_;
  QWidget* export_;
  QLabel* status_;
  // Captions.
  QWidget* audioLabel_;
  QLabel* audioText_;
  QCheckBox* captionToggle_;
  QLabel* captionNote_;
  QWidget* styleBlock_;
  DezuzaCaptionStyleBinding* styleBinding_;
  QWidget* noTranscript_;
  QVBoxLayout* wordEditorSlot_;
  DezuzaCaptionWordEditsBinding* wordEditsBinding_ = nullptr;
  QWidget* wordEditor_ = nullptr;
  // Export.
  QComboBox* presetMenu_;
  std::vector<DezuzaMomentInspectorContent::PresetChoice> shownPresets_;
  DezuzaSegmentedControl* shapePicker_;
  QWidget* outputBox_;
  QVBoxLayout* outputLines_;
  std::vector<DezuzaMomentInspectorContent::OutputLine> shownOutputs_;
  QLabel* previewNote_;
  QVBoxLayout* warnings_;
  std::vector<std::string> shownWarnings_;
};

}  // namespace dedava::dezuza
