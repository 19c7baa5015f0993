/*
 * Builds the controls that pass finished exports to other programs: a share button whose menu is
 * refilled at each click, and a post button whose menu is made once. Filling the share menu checks
 * the disk first, and its entries then work on the file list found at that moment. Copy goes
 * through the Qt clipboard, email through the file manager helper, and the application chooser
 * through an asynchronous call on the session bus. Failures that are detected surface as alerts
 * with the shared hand-off title.
 */
#include "exportscreens/qt/dezuza_handoff_buttons.h"

#include "exportscreens/dezuza_finder.h"
#include "exportscreens/qt/dezuza_finder_reveal.h"
#include "foundation/core_log.h"
#include "look/qt/dezuza_symbol_icon.h"
#include "look/qt/dezuza_symbols.h"
#include "shell/qt/dezuza_file_manager.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QVariantMap>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dedava::dezuza {

namespace {

// Takes the length from the view, so the text needs no terminating null byte.
QString qtext(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// The symbol before the button's title, a small control's.
void showSymbol(QToolButton& button, SymbolName symbol) {
  button.setIcon(symbolIcon(symbol, ColorRef{ThemeColor::primaryLabel}));
  button.setIconSize(QSize(13, 13));
  DezuzaSymbols::tag(&button, symbol);
  button.setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

}  // namespace

DezuzaShareButton::DezuzaShareButton(std::vector<std::filesystem::path> urls, QWidget* parent)
    : QToolButton(parent), urls_(std::move(urls)) {
  setText(qtext(DezuzaShare::buttonTitle));
  showSymbol(*this, SymbolName("square.and.arrow.up"));
  setToolTip(qtext(DezuzaShare::help));
  setObjectName(QStringLiteral("dezuza.share"));
  setAccessibleName(qtext(DezuzaShare::buttonTitle));
  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("dezuza.share.menu"));
  // The files are looked for before anything opens: with none left, the
  // alert says so and no menu follows it.
  connect(this, &QToolButton::clicked, this, [this] {
    rebuildMenu();
    if (!offered_.empty()) menu_->popup(mapToGlobal(rect().bottomLeft()));
  });
}

// Keeps the returned list because the click handler reads it to decide whether to open the menu;
// an empty list means the alert has already been shown.
void DezuzaShareButton::rebuildMenu() { offered_ = fillMenu(*menu_, urls_); }

std::vector<std::filesystem::path> DezuzaShareButton::fillMenu(QMenu& menu,
                                                               const std::vector<std::filesystem::path>& urls) {
  // Cleared before the check, so that entries holding an earlier file list are gone even when no
  // file is left.
  menu.clear();
  if (const auto failure = DezuzaShare::missingFailure(urls)) {
    DezuzaFinder::alert(DezuzaHandoffFailure::alertTitle, failure->message());
    return {};
  }
  const auto files = DezuzaFinder::existingURLs(urls);
  // Each entry captures its own copy of the list, so a later setURLs has no effect on a menu
  // already filled; it shows at the next rebuild.
  menu.addAction(QStringLiteral("Copy"), &menu, [files] { copyToClipboard(files); })
      ->setObjectName(QStringLiteral("dezuza.share.copy"));
  menu.addAction(QStringLiteral("Send by Email\u2026"), &menu, [files] { sendByEmail(files); })
      ->setObjectName(QStringLiteral("dezuza.share.email"));
  // Only the first file is passed on: with a.mp4 and b.mp4 on offer, the chooser is asked about
  // a.mp4. The list must not be empty when this entry runs.
  menu.addAction(QStringLiteral("Open With\u2026"), &menu, [files] { openWith(files.front()); })
      ->setObjectName(QStringLiteral("dezuza.share.openWith"));
  return files;
}

void DezuzaShareButton::popUp(const std::vector<std::filesystem::path>& urls, QWidget* anchor, const QRect& rectangle) {
  auto* menu = new QMenu(anchor);
  menu->setObjectName(QStringLiteral("dezuza.share.menu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Deleted by hand because WA_DeleteOnClose acts on closing, and a menu that was never shown is
  // never closed.
  if (fillMenu(*menu, urls).empty()) {
    delete menu;
    return;
  }
  // Without an anchor there is nothing to map from, so the rectangle is then taken as global
  // screen coordinates.
  menu->popup(anchor ? anchor->mapToGlobal(rectangle.bottomLeft()) : rectangle.bottomLeft());
}

void DezuzaShareButton::copyToClipboard(const std::vector<std::filesystem::path>& files) {
  QList<QUrl> urls;
  for (const auto& file : files) urls << QUrl::fromLocalFile(QString::fromStdString(file.string()));
  // The clipboard takes ownership of the mime data in setMimeData, so it must not be deleted or
  // reused here.
  auto* data = new QMimeData;
  data->setUrls(urls);  // text/uri-list
  QApplication::clipboard()->setMimeData(data);
}

void DezuzaShareButton::sendByEmail(const std::vector<std::filesystem::path>& files) {
  if (files.empty()) return;
  // The alert text is built from the first file before the call, so the callback needs neither the
  // list nor the path later. The empty check above is what makes front() valid.
  DezuzaFileManager::composeEmail(files, [text = DezuzaHandoffFailure::emailRefused(files.front().string()).message()] {
    DezuzaFinder::alert(DezuzaHandoffFailure::alertTitle, text);
  });
}

void DezuzaShareButton::openWith(const std::filesystem::path& file) {
  // The message is built once and shared by the failure paths below. The user sees this fixed
  // text, while the specific reason goes only to the log.
  const std::string refusal = DezuzaHandoffFailure::chooserRefused(file.string()).message();
  const auto refused = [refusal](const std::string& reason) {
    CoreLog::info("[desktop] the application chooser did not come up: " + CoreLog::escaped(reason));
    DezuzaFinder::alert(DezuzaHandoffFailure::alertTitle, refusal);
  };
  // Opened without waiting on a FIFO or a device in the file's place.
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor < 0) {
    // The error text is copied into a string before the handler runs, so logging cannot change
    // errno first.
    refused(std::strerror(errno));
    return;
  }
  struct stat status {};
  // Checks the open descriptor rather than the path, so the file tested is the very one sent, even
  // if the path is replaced meanwhile. A directory opens read-only without error and is turned
  // away here.
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    refused("it is not a plain file");
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenFile"));
  QVariantMap options;
  // Asks the portal to let the user choose an application instead of going straight to the default
  // one.
  options.insert(QStringLiteral("ask"), true);
  // The arguments follow the order of the portal's OpenFile: parent window (empty, so the dialog
  // is tied to none), descriptor, options.
  call << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(descriptor)) << options;
  ::close(descriptor);  // the message holds its own copy
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    refused("no session bus");
    return;
  }
  // The portal answers with its request once the chooser is up; an error
  // (no portal, a refused file) comes back instead.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  // Runs later from the event loop, hence the refusal handler is captured by value. The watcher is
  // its own context and has no parent, so it is released here, with deleteLater because its signal
  // is still being delivered. Success needs no message.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [refused](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    if (done->isError()) refused(done->error().message().toStdString());
  });
}

DezuzaPostMenu::DezuzaPostMenu(std::filesystem::path mediaURL, std::optional<std::string> title, QWidget* parent)
    : QToolButton(parent), mediaURL_(std::move(mediaURL)), title_(std::move(title)) {
  setText(qtext(DezuzaPostHandoff::menuTitle));
  showSymbol(*this, SymbolName("paperplane"));
  setToolTip(qtext(DezuzaPostHandoff::help));
  setObjectName(QStringLiteral("dezuza.post"));
  setAccessibleName(qtext(DezuzaPostHandoff::menuTitle));
  setPopupMode(QToolButton::InstantPopup);
  // The button is passed as parent because setMenu does not take ownership; the menu is then
  // destroyed with it. With InstantPopup, pressing the button opens the menu directly.
  setMenu(makeMenu(mediaURL_, title_, this));
}

QMenu* DezuzaPostMenu::makeMenu(const std::filesystem::path& mediaURL, const std::optional<std::string>& title,
                                QWidget* parent) {
  auto* entries = new QMenu(parent);
  for (DezuzaPostTarget target : DezuzaPostTargets::all) {
    // The path, title and target are captured by value, so the menu stays usable after the
    // caller's arguments are gone. The Desktop is made anew each time an entry is chosen.
    QAction* action = entries->addAction(
        qtext(DezuzaPostTargets::menuTitle(target)), entries,
        [mediaURL, title, target] { DezuzaPostHandoff::post(target, mediaURL, title, DezuzaFinder::desktop()); });
    action->setObjectName(QStringLiteral("dezuza.post.") + qtext(DezuzaPostTargets::rawValue(target)));
  }
  return entries;
}

}  // namespace dedava::dezuza
