// The session model first: a member of the core it includes is named like
// one of Qt's keywords.
#include "session/model.h"

#include "intake/qt/dezuza_open_panel.h"
#include "intake/qt/intake_labels.h"
#include "foundation/user_folders.h"

#include <QGridLayout>
#include <QLabel>

namespace dedava::dezuza {

namespace {

// The second choice beside the media filter: a recording the import knows by
// its content may have a name the filter does not list.
constexpr const char* allFilesFilter = "All files (*)";

}  // namespace

DezuzaOpenPanel::DezuzaOpenPanel(QWidget* parent) : DezuzaFilePanel(DezuzaPanelChoice::Kind::filesAndFolders, parent) {
  setObjectName(QStringLiteral("dezuza.openPanel"));
  setOption(QFileDialog::DontUseNativeDialog, true);
  setFileMode(QFileDialog::ExistingFiles);
  setAcceptMode(QFileDialog::AcceptOpen);
  setNameFilters({QString::fromStdString(DezuzaDropIntake::panelNameFilter()), QString::fromLatin1(allFilesFilter)});
  // The user's videos (else home), whatever folder the program was started in.
  setDirectory(QString::fromStdString(UserFolders::browsingStart().string()));
  setLabelText(QFileDialog::Accept, intake::fromView(DezuzaDropIntake::panelPrompt));
}

void DezuzaOpenPanel::setMessage(const QString& message) {
  auto* grid = qobject_cast<QGridLayout*>(layout());
  if (!grid) return;
  auto* shown = findChild<QLabel*>(QStringLiteral("dezuza.openPanel.message"));
  if (!shown) {
    // Everything in the dialog's grid moves down a row for the message.
    struct Placed {
      QLayoutItem* item;
      int row, column, rows, columns;
    };
    std::vector<Placed> placed;
    while (grid->count() > 0) {
      Placed p{nullptr, 0, 0, 0, 0};
      grid->getItemPosition(0, &p.row, &p.column, &p.rows, &p.columns);
      p.item = grid->takeAt(0);
      placed.push_back(p);
    }
    for (const Placed& p : placed) grid->addItem(p.item, p.row + 1, p.column, p.rows, p.columns);
    shown = new QLabel(this);
    shown->setObjectName(QStringLiteral("dezuza.openPanel.message"));
    shown->setWordWrap(true);
    grid->addWidget(shown, 0, 0, 1, grid->columnCount());
  }
  shown->setText(message);
}

std::vector<std::filesystem::path> DezuzaOpenPanel::runModally() {
  if (exec() != QDialog::Accepted) return {};
  return chosenPaths();
}

std::vector<std::filesystem::path> DezuzaOpenPanel::run(QWidget* parent) {
  DezuzaOpenPanel dialog(parent);
  return dialog.runModally();
}

std::vector<std::filesystem::path> DezuzaOpenPanel::run(QWidget* parent, const std::string& prompt,
                                                        const std::string& message) {
  DezuzaOpenPanel dialog(parent);
  dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
  dialog.setMessage(QString::fromStdString(message));
  return dialog.runModally();
}

DezuzaDropIntake::OpenPanel DezuzaOpenPanel::panel(QWidget* parent) {
  return [parent] { return run(parent); };
}

std::function<void()> DezuzaOpenPanel::pickerNeighbour(std::weak_ptr<DezuzaModel> model,
                                                       DezuzaDropIntake::OpenPanel panel,
                                                       DezuzaDropIntake::Deliver deliver) {
  return [model = std::move(model), panel = std::move(panel), deliver = std::move(deliver)] {
    const auto session = model.lock();
    if (!session || session->isLeavingSession.get() || !session->savePendingEditsBeforeLeaving()) return;
    DezuzaDropIntake::chooseFiles(panel, deliver);
  };
}

}  // namespace dedava::dezuza
