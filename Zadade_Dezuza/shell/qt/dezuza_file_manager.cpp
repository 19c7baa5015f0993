#include "shell/qt/dezuza_file_manager.h"

#include "foundation/core_log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

namespace dedava::dezuza {

namespace {

constexpr int fileManagerTimeoutMilliseconds = 5000;

QUrl fileUrl(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

}  // namespace

bool DezuzaFileManager::reveal(const std::vector<std::filesystem::path>& files) {
  if (files.empty()) return false;
  QStringList uris;
  for (const auto& file : files) uris << fileUrl(file).toString(QUrl::FullyEncoded);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // Answered later: starting a file manager can take a moment, which the
    // window does not wait for.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, fileManagerTimeoutMilliseconds));
    const QUrl folder = fileUrl(files.front().parent_path());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folder](QDBusPendingCallWatcher* done) {
      done->deleteLater();
      if (!done->isError()) return;
      CoreLog::info("[file-manager] no file manager selected the files (" +
                    CoreLog::escaped(done->error().message().toStdString()) + "); opening the folder instead");
      QDesktopServices::openUrl(folder);
    });
    return true;
  }
  return QDesktopServices::openUrl(fileUrl(files.front().parent_path()));
}

bool DezuzaFileManager::open(const std::filesystem::path& file) { return QDesktopServices::openUrl(fileUrl(file)); }

}  // namespace dedava::dezuza
