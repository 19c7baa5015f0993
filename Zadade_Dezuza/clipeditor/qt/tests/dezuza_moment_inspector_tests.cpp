// The clip inspector offscreen over a real edit session: "1:1" under X
// changes the first output line, the stand-ins of the style gallery and the
// word editor change the edit through their bindings, the column is disabled
// while loading, the section survives a restart, and pictures of an audio
// clip and of a video clip under X at 1:1; the format already chosen, taken
// again from the keyboard, leaves the captions switch as it was.
#include "clipeditor/qt/dezuza_moment_inspector.h"

#include "clipeditor/qt/dezuza_segmented_control.h"
#include "shown_clip.h"
#include "testsupport/ui_test_support.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace dedava::dezuza {

namespace {

using namespace testing;

// Simple stand-ins of the parts a higher folder draws.
DezuzaMomentInspectorParts standInParts() {
  // Both parts are factories that take a binding and a parent and return a widget built on that
  // parent, which therefore owns it. They capture nothing from this function, so the struct can be
  // copied out and called later.
  DezuzaMomentInspectorParts parts;
  parts.styleGallery = [](DezuzaCaptionStyleBinding& binding, QWidget* parent) -> QWidget* {
    auto* gallery = new QWidget(parent);
    gallery->setObjectName(QStringLiteral("dezuza.exportSheet.styleGallery"));
    auto* column = new QVBoxLayout(gallery);
    auto* shown = new QLabel(gallery);
    // Used twice: called by hand for the value the binding holds now, then connected for the later
    // ones. The signal alone would leave the label empty until the first change.
    const auto show = [shown](CaptionStyle::ID style) {
      shown->setText(QStringLiteral("Style card: ") + QString::number(static_cast<int>(style)));
    };
    show(binding.selection());
    // The label is the context object, so the connection ends with it and a binding that outlives
    // the gallery does not call into a deleted label.
    QObject::connect(&binding, &DezuzaCaptionStyleBinding::selectionChanged, shown, show);
    // The only push button of the gallery, which is how the test reaches it: by type, with
    // findChild and no name.
    auto* neon = new QPushButton(QStringLiteral("Neon Burst"), gallery);
    // The lambda holds the binding by reference, so the binding is the context object too: once it
    // is destroyed, a click calls nothing.
    QObject::connect(neon, &QPushButton::clicked, &binding,
                     [&binding] { binding.select(CaptionStyle::ID::neonBurst); });
    column->addWidget(shown);
    column->addWidget(neon);
    return gallery;
  };
  parts.captionWordEditor = [](DezuzaCaptionWordEditsBinding& binding, QWidget* parent) -> QWidget* {
    auto* editor = new QWidget(parent);
    editor->setObjectName(QStringLiteral("standIn.wordEditor"));
    auto* column = new QVBoxLayout(editor);
    auto* shown = new QLabel(editor);
    // Reads the binding afresh on each call instead of keeping values, so one slot serves a moved
    // range as well as a fixed word. For the clip at 100–110 with one fix it gives "Words 100–110
    // s, 1 fixed".
    const auto show = [shown, &binding] {
      shown->setText(QStringLiteral("Words %1–%2 s, %3 fixed")
                         .arg(binding.value().rangeStart)
                         .arg(binding.value().rangeEnd)
                         .arg(binding.value().wordEdits.size()));
    };
    show();
    QObject::connect(&binding, &DezuzaCaptionWordEditsBinding::changed, shown, show);
    auto* fix = new QPushButton(QStringLiteral("Fix a word"), editor);
    // Passes a whole list holding one entry; the test then expects one stored edit and a label
    // that ends in "1 fixed".
    QObject::connect(fix, &QPushButton::clicked, &binding, [&binding] {
      binding.setWordEdits({DezuzaCaptionWordEdit{1, 0, "teh", "the"}});
    });
    column->addWidget(shown);
    column->addWidget(fix);
    return editor;
  };
  return parts;
}

std::shared_ptr<const Transcript> emptyTranscript() {
  // It has no segments but is not null. That is enough for the tests, where the word editor
  // appears once there is a transcript at all.
  return std::make_shared<const Transcript>(std::vector<TranscriptSegment>{}, std::string("en"), "test-model");
}

class MomentInspectorWidget : public ::testing::Test {
 protected:
  // Runs after the fixture's clip is built and before a test makes its first widget, which Qt
  // allows only once an application exists.
  void SetUp() override { offscreenApplication(); }

  // The caller owns the inspector. The edit is not loaded here: a test calls clip.editor.load()
  // first, or leaves it out to see the loading state.
  std::unique_ptr<DezuzaMomentInspector> show(std::optional<MediaFile::Kind> kind) {
    auto inspector = std::make_unique<DezuzaMomentInspector>(clip.editor, clip.settings, standInParts());
    inspector->setSourceKind(kind);
    // Keeps the width the inspector gave itself and fixes only the height, so the pictures do not
    // depend on a default window height.
    inspector->resize(inspector->width(), 640);
    inspector->show();
    pump();
    return inspector;
  }
  // Index 0 is the captions section and 1 the export setup. A failed ASSERT leaves only this
  // helper, not the test that called it.
  void chooseSection(DezuzaMomentInspector& inspector, int index) {
    auto* picker = findByName<DezuzaSegmentedControl>(QStringLiteral("dezuza.inspector.section"), &inspector);
    ASSERT_NE(picker, nullptr);
    QTest::mouseClick(picker->segment(index), Qt::LeftButton);
    pump();
  }
  // Picks a format the way the keyboard does: the menu emits activated.
  void choosePreset(DezuzaMomentInspector& inspector, const QString& title) {
    auto* menu = findByName<QComboBox>(QStringLiteral("dezuza.inspector.preset"), &inspector);
    ASSERT_NE(menu, nullptr);
    // findText gives -1 for a title the menu does not offer, so a format missing for this kind of
    // source fails here with its title.
    const int index = menu->findText(title);
    ASSERT_GE(index, 0) << title.toStdString();
    // setCurrentIndex by itself does not send activated, which Qt keeps for a choice made by the
    // user; hence the explicit emit after it.
    menu->setCurrentIndex(index);
    emit menu->activated(index);
    pump();
  }
  // Reads the output lines as one accessible text. The first line comes first in it, so the tests
  // compare only its start.
  static QString outputs(DezuzaMomentInspector& inspector) {
    return findByName(QStringLiteral("dezuza.inspector.exportOutputs"), &inspector)->accessibleName();
  }

  // A member of the fixture, so it outlives the inspectors, which are locals of the test bodies
  // and work on its editor and settings.
  testing::ShownClip clip;
};

TEST_F(MomentInspectorWidget, OneToOneUnderXChangesTheFirstOutputLine) {
  clip.editor.load();
  auto inspector = show(MediaFile::Kind::video);
  chooseSection(*inspector, 1);
  choosePreset(*inspector, QStringLiteral("X"));
  EXPECT_EQ(clip.editor.edit.get().exportPresetID, ExportPreset::ID::x);
  EXPECT_TRUE(outputs(*inspector).startsWith(QStringLiteral("Video in the original shape")));

  // Looked up after X is chosen, and it must be visible then: the same widget is checked again
  // under YouTube, where it has to be hidden.
  auto* shape = findByName<DezuzaSegmentedControl>(QStringLiteral("Shape"), inspector.get());
  ASSERT_NE(shape, nullptr);
  ASSERT_TRUE(shape->isVisible());
  // Segment 1 is the square frame. The click has to reach the edit, the undo title and the output
  // line.
  QTest::mouseClick(shape->segment(1), Qt::LeftButton);
  pump();
  EXPECT_EQ(clip.editor.edit.get().frameChoice, DezuzaMomentFrameChoice::square11);
  EXPECT_EQ(clip.undoTitle(), "Undo Change Frame");
  EXPECT_TRUE(outputs(*inspector).startsWith(QStringLiteral("1:1 video, framed shot by shot")));

  choosePreset(*inspector, QStringLiteral("YouTube"));
  EXPECT_FALSE(shape->isVisible());
  EXPECT_TRUE(outputs(*inspector).startsWith(QStringLiteral("Video in the original shape")))
      << "the stored 1:1 waits out of sight";
  // Hiding the picker must not rewrite the edit: the output line ignores the square frame under
  // YouTube, while the stored choice stays square11.
  EXPECT_EQ(clip.editor.edit.get().frameChoice, DezuzaMomentFrameChoice::square11);
}

// The format menu opened from the keyboard and the format already chosen
// taken again: caption burning stays as the user set it, and no step is made.
TEST_F(MomentInspectorWidget, ChoosingTheFormatAlreadyChosenKeepsTheCaptionsSwitch) {
  clip.editor.load();
  auto inspector = show(MediaFile::Kind::video);
  chooseSection(*inspector, 0);
  auto* captions = findByName<QAbstractButton>(QStringLiteral("Captions on the exported video"), inspector.get());
  ASSERT_NE(captions, nullptr);
  ASSERT_TRUE(captions->isVisible() && captions->isChecked()) << "the default vertical preset burns captions";
  QTest::mouseClick(captions, Qt::LeftButton);
  pump();
  // ASSERT, because the end of the test compares with this state: captions off and "Undo Toggle
  // Captions" on top. Without it the last checks would prove nothing.
  ASSERT_FALSE(clip.editor.edit.get().burnCaptions);
  ASSERT_EQ(clip.undoTitle(), "Undo Toggle Captions");

  chooseSection(*inspector, 1);
  auto* menu = findByName<QComboBox>(QStringLiteral("dezuza.inspector.preset"), inspector.get());
  ASSERT_NE(menu, nullptr);
  const QString chosen = menu->currentText();
  // Key focus counts only in an active window, so the window is activated before the menu takes
  // the focus.
  inspector->activateWindow();
  menu->setFocus();
  QTest::keyClick(menu, Qt::Key_Space);  // opens the list on the chosen format
  pump();
  QAbstractItemView* list = menu->view();
  ASSERT_TRUE(list && list->isVisible()) << "the format list did not open";
  // Return goes to the open list, not to the menu. The list still stands on the chosen row, so
  // this takes the same format again.
  QTest::keyClick(list, Qt::Key_Return);
  pump();
  EXPECT_FALSE(list->isVisible());
  EXPECT_EQ(menu->currentText(), chosen);
  EXPECT_EQ(clip.editor.edit.get().exportPresetID, ExportPreset::ID::vertical);
  EXPECT_FALSE(clip.editor.edit.get().burnCaptions) << "the same format turned the captions back on";
  // A new step would put its own title on top of the undo stack, so the unchanged title shows that
  // none was made.
  EXPECT_EQ(clip.undoTitle(), "Undo Toggle Captions") << "the same format made a step";
}

TEST_F(MomentInspectorWidget, TheStandInPartsChangeTheEditThroughTheirBindings) {
  clip.editor.load();
  auto inspector = show(MediaFile::Kind::video);
  chooseSection(*inspector, 0);
  auto* gallery = findByName(QStringLiteral("dezuza.exportSheet.styleGallery"), inspector.get());
  ASSERT_NE(gallery, nullptr);
  EXPECT_TRUE(gallery->isVisible()) << "the default vertical preset burns captions";
  // No pump() is needed between the click and the checks: the click runs the binding, and the
  // binding changes the edit, before mouseClick returns.
  QTest::mouseClick(gallery->findChild<QPushButton*>(), Qt::LeftButton);
  EXPECT_EQ(clip.editor.edit.get().captionStyleID, CaptionStyle::ID::neonBurst);
  EXPECT_EQ(clip.undoTitle(), "Undo Change Style");

  // The editor is absent, not hidden: it is looked up again after setTranscript(), which brings it
  // into being.
  EXPECT_EQ(findByName(QStringLiteral("standIn.wordEditor"), inspector.get()), nullptr) << "no transcript yet";
  inspector->setTranscript(emptyTranscript());
  auto* words = findByName(QStringLiteral("standIn.wordEditor"), inspector.get());
  ASSERT_NE(words, nullptr);
  QTest::mouseClick(words->findChild<QPushButton*>(), Qt::LeftButton);
  EXPECT_EQ(clip.editor.edit.get().captionWordEdits.size(), 1u);
  EXPECT_EQ(clip.undoTitle(), "Undo Edit Caption Word");
  // The range is the clip's trim, 100 to 110. The label is still the one found through `words`, so
  // the edit refreshed the widget through its binding and did not replace it.
  EXPECT_EQ(words->findChild<QLabel*>()->text(), QStringLiteral("Words 100–110 s, 1 fixed"));

  auto* toggle = findByName<QAbstractButton>(QStringLiteral("Captions on the exported video"), inspector.get());
  ASSERT_NE(toggle, nullptr);
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_FALSE(clip.editor.edit.get().burnCaptions);
  // The gallery is hidden and not deleted, so the pointer taken at the start of the test is still
  // good here.
  EXPECT_FALSE(gallery->isVisible()) << "no style without burned captions";
  expectShown(inspector.get(), QStringLiteral("MomentInspector.VideoCaptions"));
}

TEST_F(MomentInspectorWidget, DisabledWhileLoadingWithTheReasonAsHelp) {
  // load() has not been called yet, so the edit session is still in its loading state.
  auto inspector = show(MediaFile::Kind::video);
  EXPECT_FALSE(inspector->isEnabled());
  bool statusShown = false;
  // The status label is found by its text. The tooltip is compared only on a match, so the flag is
  // needed: without it the test would pass with no such label at all.
  for (QLabel* label : inspector->findChildren<QLabel*>()) {
    if (label->text() == QStringLiteral("Edits are not saved")) {
      statusShown = true;
      EXPECT_EQ(label->toolTip(), QStringLiteral("The edit draft is still loading."));
    }
  }
  EXPECT_TRUE(statusShown);
  clip.editor.load();
  // The same inspector, with nothing set on it in between, follows the session out of loading as
  // soon as load() returns.
  EXPECT_TRUE(inspector->isEnabled());
}

TEST_F(MomentInspectorWidget, TheSectionSurvivesARestart) {
  clip.editor.load();
  const auto file = clip.settings.file();
  {
    // The inner block ends the first inspector before the settings file is read again.
    auto inspector = show(MediaFile::Kind::audio);
    EXPECT_EQ(inspector->section(), DezuzaMomentInspectorSection::captions);
    chooseSection(*inspector, 1);
  }
  // A second store on the same file plays the restarted program. The first store is still alive,
  // so the section must already have been written to disk when it was chosen, not when the store
  // closes.
  SettingsStore relaunched(file);
  // Built without parts and never shown: the stored section has to be in place right after
  // construction.
  DezuzaMomentInspector again(clip.editor, relaunched, {});
  EXPECT_EQ(again.section(), DezuzaMomentInspectorSection::exportSetup);
  EXPECT_EQ(findByName<DezuzaSegmentedControl>(QStringLiteral("dezuza.inspector.section"), &again)->chosenIndex(), 1);
}

TEST_F(MomentInspectorWidget, PicturesOfAnAudioClipAndOfAVideoClipUnderXAtOneToOne) {
  clip.editor.load();
  {
    // The block ends the audio inspector before the video one is made over the same edit session.
    auto inspector = show(MediaFile::Kind::audio);
    chooseSection(*inspector, 0);
    expectShown(inspector.get(), QStringLiteral("MomentInspector.AudioCaptions"));
    chooseSection(*inspector, 1);
    auto* menu = findByName<QComboBox>(QStringLiteral("dezuza.inspector.preset"), inspector.get());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->count(), 2) << "audio offers the vertical and the source-file presets";
    expectShown(menu, QStringLiteral("MomentInspector.AudioPreset"));
    expectShown(inspector.get(), QStringLiteral("MomentInspector.AudioExport"));
  }
  auto inspector = show(MediaFile::Kind::video);
  inspector->setTranscript(emptyTranscript());
  chooseSection(*inspector, 1);
  choosePreset(*inspector, QStringLiteral("X"));
  // Both changes go straight to the editor, so the pictures also show that the inspector follows
  // edits it did not make. With the start at 100, an end of 260 gives 160 s, or 2:40, which is 20
  // s over the limit.
  clip.editor.setFrameChoice(DezuzaMomentFrameChoice::square11);
  clip.editor.setTrimEnd(260);  // over X's 2:20
  pump();
  expectShown(inspector.get(), QStringLiteral("MomentInspector.VideoXSquare"));
  chooseSection(*inspector, 0);
  expectShown(inspector.get(), QStringLiteral("MomentInspector.VideoXCaptions"));
}

}  // namespace
}  // namespace dedava::dezuza
