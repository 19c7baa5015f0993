#include "shell/qt/dezuza_file_manager.h"

#include "foundation/core_log.h"
#include "shell/dezuza_desktop_opener.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QUrl>

#include <utility>

namespace dedava::dezuza {

namespace {

constexpr int fileManagerTimeoutMilliseconds = 5000;

QUrl fileUrl(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

std::string fileAddress(const std::filesystem::path& path) {
  return fileUrl(path).toString(QUrl::FullyEncoded).toStdString();
}

// The folder opened instead of a selection in the file manager.
void openFolder(const std::filesystem::path& folder, DezuzaFileManager::Refused refused) {
  DezuzaFileManager::runOnDesktop(DezuzaDesktopOpener::openCommand(fileAddress(folder)), folder.string(),
                                  std::move(refused));
}

}  // namespace

void DezuzaFileManager::runOnDesktop(std::vector<std::string> commandLine, std::string what, Refused refused) {
  DezuzaDesktopOpener::shared().run(std::move(commandLine), [what = std::move(what), refused = std::move(refused)](
                                                                const DezuzaDesktopOpener::Verdict& verdict) {
    if (verdict.opened) return;
    CoreLog::info("[desktop] " + CoreLog::escaped(what) + " was not opened: " + CoreLog::escaped(verdict.detail));
    // The verdict comes on the opener's thread; what shows it lives on the application's.
    if (QCoreApplication* application = QCoreApplication::instance(); application && refused) {
      QMetaObject::invokeMethod(application, refused, Qt::QueuedConnection);
    }
  });
}

bool DezuzaFileManager::reveal(const std::vector<std::filesystem::path>& files, Refused refused) {
  if (files.empty()) return false;
  QStringList uris;
  for (const auto& file : files) uris << fileUrl(file).toString(QUrl::FullyEncoded);
  const std::filesystem::path folder = files.front().parent_path();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    openFolder(folder, std::move(refused));
    return true;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << uris << QString();
  // Answered later: starting a file manager can take a moment, which the
  // window does not wait for.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, fileManagerTimeoutMilliseconds));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [folder, refused = std::move(refused)](QDBusPendingCallWatcher* done) {
                     done->deleteLater();
                     if (!done->isError()) return;
                     CoreLog::info("[file-manager] no file manager selected the files (" +
                                   CoreLog::escaped(done->error().message().toStdString()) +
                                   "); opening the folder instead");
                     openFolder(folder, refused);
                   });
  return true;
}

bool DezuzaFileManager::open(const std::filesystem::path& file, Refused refused) {
  runOnDesktop(DezuzaDesktopOpener::openCommand(fileAddress(file)), file.string(), std::move(refused));
  return true;
}

void DezuzaFileManager::openPage(const std::string& address, Refused refused) {
  runOnDesktop(DezuzaDesktopOpener::openCommand(address), address, std::move(refused));
}

void DezuzaFileManager::composeEmail(const std::vector<std::filesystem::path>& attachments, Refused refused) {
  runOnDesktop(DezuzaDesktopOpener::emailCommand(attachments), "a new message", std::move(refused));
}

}  // namespace dedava::dezuza
