/*
 * Builds and shows the About window and opens the notice file on request. present() first obtains
 * a read-only notice copy, then brings the open window forward, or replaces it when the copy's
 * path differs. The QPointer in openDialog() remembers the window between calls. The content is
 * fixed in the constructor, so a changed notice needs a new window rather than an update. The
 * credits link and openNotices() both end in openNotice(), which hands the file manager a callback
 * that shows an alert.
 */
#include "shell/qt/dezuza_about_dialog.h"

#include "look/dezuza_branding.h"
#include "runtime/build_identity.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_button.h"
#include "look/qt/dezuza_studio_mark.h"
#include "look/qt/dezuza_theme.h"
#include "shell/dezuza_about_panel.h"
#include "shell/qt/dezuza_file_manager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

namespace dedava::dezuza {

namespace {

constexpr double markSide = 64;
constexpr int margin = 24;
constexpr int spacing = 8;

// The size is passed along because a string_view need not end in a zero byte.
QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Returned by reference so that present() can store a new window in it. The QPointer does not own
// the window and turns null by itself once the window is destroyed.
QPointer<DezuzaAboutDialog>& openDialog() {
  static QPointer<DezuzaAboutDialog> dialog;
  return dialog;
}

}  // namespace

QString DezuzaAboutDialog::versionLine(const BuildIdentity& build) {
  const QString detail = QString::fromStdString(DezuzaAboutPanel::versionDetail(build));
  if (!build.marketingVersion) return detail;
  return QStringLiteral("Version %1 (%2)").arg(QString::fromStdString(*build.marketingVersion), detail);
}

DezuzaAboutDialog::DezuzaAboutDialog(const BuildIdentity& build, std::optional<std::filesystem::path> notice,
                                     QWidget* parent)
    : QDialog(parent), notice_(std::move(notice)) {
  const QString productName = fromView(DezuzaBranding::productName);
  setWindowTitle(QStringLiteral("About %1").arg(productName));
  dezuzaIdentify(this, QStringLiteral("dezuza.about"), windowTitle());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->setSpacing(spacing);

  layout->addWidget(new DezuzaStudioMark(markSide, this), 0, Qt::AlignHCenter);

  auto* name = new QLabel(productName, this);
  name->setFont(DezuzaTheme::font(textStyle(TextStyle::title3, FontWeight::bold)));
  dezuzaIdentify(name, QStringLiteral("dezuza.about.name"), productName);
  layout->addWidget(name, 0, Qt::AlignHCenter);

  auto* version = new QLabel(versionLine(build), this);
  version->setTextInteractionFlags(Qt::TextSelectableByMouse);
  version->setFont(DezuzaTheme::font(textStyle(TextStyle::footnote)));
  DezuzaTheme::bindTextColor(version, {ThemeColor::secondaryLabel});
  dezuzaIdentify(version, QStringLiteral("dezuza.about.version"), version->text());
  layout->addWidget(version, 0, Qt::AlignHCenter);

  // The constructor's parameter was moved from in the initializer list, so from here on only
  // notice_ holds the path.
  if (notice_) {
    const QString link = QUrl::fromLocalFile(QString::fromStdString(notice_->string())).toString(QUrl::FullyEncoded);
    auto* credits = new QLabel(this);
    credits->setTextFormat(Qt::RichText);
    credits->setText(QStringLiteral("%1<br><a href=\"%2\">%3</a>")
                         .arg(fromView(DezuzaAboutPanel::creditsLine).toHtmlEscaped(), link.toHtmlEscaped(),
                              fromView(DezuzaBranding::acknowledgmentsMenuTitle).toHtmlEscaped()));
    credits->setAlignment(Qt::AlignHCenter);
    credits->setWordWrap(true);
    // Set before the width is measured below, since fontMetrics() answers for the font the label
    // has at that moment.
    credits->setFont(DezuzaTheme::font(textStyle(TextStyle::caption)));
    DezuzaTheme::bindTextColor(credits, {ThemeColor::secondaryLabel});
    // The sentence on one line, the link under it.
    credits->setMinimumWidth(credits->fontMetrics().horizontalAdvance(fromView(DezuzaAboutPanel::creditsLine)) + 2);
    credits->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    dezuzaIdentify(credits, QStringLiteral("dezuza.about.credits"),
                   fromView(DezuzaAboutPanel::creditsLine) + QLatin1Char(' ') +
                       fromView(DezuzaBranding::acknowledgmentsMenuTitle));
    // The handler ignores the link's address and opens the stored path, so the encoded and escaped
    // text never has to be turned back into a file name.
    connect(credits, &QLabel::linkActivated, this, [this] {
      if (notice_) openNotice(*notice_);
    });
    layout->addWidget(credits);
  }

  auto* close = new DezuzaButton(QStringLiteral("Close"),
                                 {DezuzaButtonStyle::Kind::quiet, DezuzaButtonStyle::Size::regular}, this);
  dezuzaIdentify(close, QStringLiteral("dezuza.about.close"), QStringLiteral("Close"));
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  layout->addSpacing(spacing);
  layout->addWidget(close, 0, Qt::AlignHCenter);
  // Keeps the window at its layout's size hint, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

DezuzaAboutDialog* DezuzaAboutDialog::present(QWidget* parent) {
  const auto notice = DezuzaAboutPanel::readOnlyNoticeCopy();
  QPointer<DezuzaAboutDialog>& dialog = openDialog();
  // Two absent notices compare equal, so without notices an open window is reused. A reused window
  // also keeps the parent it was created with.
  if (!dialog || dialog->notice_ != notice) {
    // The old window has WA_DeleteOnClose set, so closing it also disposes of it; the QPointer can
    // then move on to the new one.
    if (dialog) dialog->close();
    dialog = new DezuzaAboutDialog(BuildIdentity::current(), notice, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
  }
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  return dialog;
}

void DezuzaAboutDialog::openNotices() {
  const auto notice = DezuzaAboutPanel::readOnlyNoticeCopy();
  if (!notice) return;
  DezuzaFileManager::reveal({*notice});
  openNotice(*notice);
}

void DezuzaAboutDialog::openNotice(const std::filesystem::path& notice) {
  // The text is built now and captured by value, and no dialog is captured, so the callback does
  // not depend on an About window still being open.
  DezuzaFileManager::open(notice, [text = DezuzaAboutPanel::noticesRefused(notice)] {
    const QString title = fromView(DezuzaAboutPanel::noticesRefusedTitle);
    QMessageBox box(QMessageBox::Warning, title, title, QMessageBox::Ok);
    box.setInformativeText(QString::fromStdString(text));
    box.setWindowModality(Qt::ApplicationModal);
    box.setObjectName(QStringLiteral("dezuza.about.noticesRefused"));
    box.exec();
  });
}

}  // namespace dedava::dezuza
