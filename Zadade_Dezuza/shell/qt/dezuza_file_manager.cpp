/*
 * Turns paths and addresses into desktop requests and brings each outcome back through a callback.
 * The variants that take a refusal wrap it with onlyRefusal and join the answering ones, so there
 * is a single route for outcomes. Commands end in runOnDesktopAnswering, which hands them to the
 * shared opener, logs a refusal and posts the answer to the application's thread. Revealing first
 * tries D-Bus and comes to the same route when the bus is missing or the call fails, so its answer
 * may then tell of the folder instead of the selection.
 */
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

// When this runs out the call finishes with an error, and the folder is opened instead.
constexpr int fileManagerTimeoutMilliseconds = 5000;

QUrl fileUrl(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

std::string fileAddress(const std::filesystem::path& path) {
  return fileUrl(path).toString(QUrl::FullyEncoded).toStdString();
}

// The folder opened instead of a selection in the file manager.
void openFolder(const std::filesystem::path& folder, DezuzaFileManager::Answered answered) {
  DezuzaFileManager::runOnDesktopAnswering(DezuzaDesktopOpener::openCommand(fileAddress(folder)), folder.string(),
                                           std::move(answered));
}

// An answer that tells only a refusal.
DezuzaFileManager::Answered onlyRefusal(DezuzaFileManager::Refused refused) {
  // An empty callback stays empty, so the later tests of `answered` skip it. Wrapped, it would
  // look set, and calling it on a refusal would throw std::bad_function_call.
  if (!refused) return {};
  return [refused = std::move(refused)](bool opened) {
    if (!opened) refused();
  };
}

}  // namespace

void DezuzaFileManager::runOnDesktop(std::vector<std::string> commandLine, std::string what, Refused refused) {
  runOnDesktopAnswering(std::move(commandLine), std::move(what), onlyRefusal(std::move(refused)));
}

void DezuzaFileManager::runOnDesktopAnswering(std::vector<std::string> commandLine, std::string what,
                                              Answered answered) {
  DezuzaDesktopOpener::shared().run(std::move(commandLine), [what = std::move(what), answered = std::move(answered)](
                                                                const DezuzaDesktopOpener::Verdict& verdict) {
    if (!verdict.opened) {
      CoreLog::info("[desktop] " + CoreLog::escaped(what) + " was not opened: " + CoreLog::escaped(verdict.detail));
    }
    // The verdict comes on the opener's thread; what hears it lives on the application's.
    if (QCoreApplication* application = QCoreApplication::instance(); application && answered) {
      // Copies of the callback and the flag are posted, because the verdict is only borrowed for
      // this call. Without an application object there is no thread to post to, and the answer is
      // dropped.
      QMetaObject::invokeMethod(
          application, [answered, opened = verdict.opened] { answered(opened); }, Qt::QueuedConnection);
    }
  });
}

bool DezuzaFileManager::reveal(const std::vector<std::filesystem::path>& files, Refused refused) {
  return revealAnswering(files, onlyRefusal(std::move(refused)));
}

bool DezuzaFileManager::revealAnswering(const std::vector<std::filesystem::path>& files, Answered answered) {
  // There is no first file to take a folder from; the false returned here is the whole answer, and
  // `answered` is not called.
  if (files.empty()) return false;
  QStringList uris;
  for (const auto& file : files) uris << fileUrl(file).toString(QUrl::FullyEncoded);
  // The fallback knows one folder only: for /a/x.wav and /b/y.wav it opens /a.
  const std::filesystem::path folder = files.front().parent_path();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    openFolder(folder, std::move(answered));
    return true;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << uris << QString();
  // Answered later: starting a file manager can take a moment, which the
  // window does not wait for.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, fileManagerTimeoutMilliseconds));
  // The watcher is its own context and frees itself, so nobody has to keep it. The folder and the
  // callback are captured by value because this function has returned by the time the reply comes.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [folder, answered = std::move(answered)](QDBusPendingCallWatcher* done) {
                     // Deleted later, not at once, since the watcher is still emitting this
                     // signal.
                     done->deleteLater();
                     if (!done->isError()) {
                       if (answered) answered(true);
                       return;
                     }
                     CoreLog::info("[file-manager] no file manager selected the files (" +
                                   CoreLog::escaped(done->error().message().toStdString()) +
                                   "); opening the folder instead");
                     // The answer is passed on and not given here, so the caller hears once, with
                     // the folder's outcome.
                     openFolder(folder, answered);
                   });
  return true;
}

bool DezuzaFileManager::open(const std::filesystem::path& file, Refused refused) {
  // The outcome comes later through `refused`; the true returned below says only that the request
  // was handed over.
  runOnDesktop(DezuzaDesktopOpener::openCommand(fileAddress(file)), file.string(), std::move(refused));
  return true;
}

void DezuzaFileManager::openPage(const std::string& address, Refused refused) {
  openPageAnswering(address, onlyRefusal(std::move(refused)));
}

void DezuzaFileManager::openPageAnswering(const std::string& address, Answered answered) {
  runOnDesktopAnswering(DezuzaDesktopOpener::openCommand(address), address, std::move(answered));
}

void DezuzaFileManager::composeEmail(const std::vector<std::filesystem::path>& attachments, Refused refused) {
  runOnDesktop(DezuzaDesktopOpener::emailCommand(attachments), "a new message", std::move(refused));
}

}  // namespace dedava::dezuza
