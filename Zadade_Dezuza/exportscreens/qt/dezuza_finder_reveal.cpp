/*
 * Shows files to the user through the desktop and gathers the desktop actions a post hand-off
 * needs into one Desktop value. A reveal request is first turned into a plan, which yields either
 * files to select or an alert text. Refusals from the file manager end in the same
 * application-modal alert. No state is kept between calls.
 */
#include "exportscreens/qt/dezuza_finder_reveal.h"

#include "shell/qt/dezuza_file_manager.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QMimeDatabase>

namespace dedava::dezuza {

// The title serves as both window title and main line, with the text as smaller informative text
// below. Lengths are passed explicitly because a string_view need not end in a null byte.
void DezuzaFinder::alert(std::string_view title, const std::string& text) {
  QMessageBox box(QMessageBox::Warning, QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())),
                  QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())), QMessageBox::Ok);
  box.setInformativeText(QString::fromStdString(text));
  box.setWindowModality(Qt::ApplicationModal);
  box.setObjectName(QStringLiteral("dezuza.handoffAlert"));
  // Runs a nested event loop, so the caller resumes only after the box is dismissed.
  box.exec();
}

void DezuzaFinder::reveal(const std::vector<std::filesystem::path>& urls,
                          const std::optional<std::string>& missingMessage) {
  const RevealPlan plan = planReveal(urls, missingMessage);
  if (!plan.select.empty()) {
    // The refusal text is built now and captured by value, because the plan may be gone by the
    // time the callback runs.
    DezuzaFileManager::reveal(plan.select,
                              [text = fileManagerRefused(plan.select.front())] { alert(revealFailedTitle, text); });
  } else if (plan.alertText) {
    alert(revealFailedTitle, *plan.alertText);
  }
}

std::function<void(const std::vector<std::filesystem::path>&, const std::optional<std::string>&)>
DezuzaFinder::revealNeighbour() {
  return [](const std::vector<std::filesystem::path>& urls, const std::optional<std::string>& missingMessage) {
    reveal(urls, missingMessage);
  };
}

bool DezuzaFinder::isMovie(const std::filesystem::path& file) {
  // Matches by extension alone, so the file is neither opened nor required to exist: "clip.mp4"
  // gives video/mp4 and true, while an unknown extension gives the default type and false.
  const QMimeType type =
      QMimeDatabase().mimeTypeForFile(QString::fromStdString(file.filename().string()), QMimeDatabase::MatchExtension);
  return type.isValid() && !type.isDefault() && type.name().startsWith(QStringLiteral("video/"));
}

DezuzaPostHandoff::Desktop DezuzaFinder::desktop() {
  DezuzaPostHandoff::Desktop desktop;
  desktop.isMovie = &isMovie;
  desktop.copyText = [](const std::string& text) { QApplication::clipboard()->setText(QString::fromStdString(text)); };
  // The single file goes in as a list of one, and the answer callback is moved along for the file
  // manager code to use.
  desktop.reveal = [](const std::filesystem::path& file, DezuzaPostHandoff::Desktop::Answered answered) {
    DezuzaFileManager::revealAnswering({file}, std::move(answered));
  };
  desktop.openURL = [](const std::string& url, DezuzaPostHandoff::Desktop::Answered answered) {
    DezuzaFileManager::openPageAnswering(url, std::move(answered));
  };
  desktop.alert = &alert;
  return desktop;
}

}  // namespace dedava::dezuza
