#include "app/qt/dezuza_single_instance.h"

// The core's headers first: Qt's keyword macros (slots) would change them.
#include "app/dezuza_instance_message.h"
#include "appmodel/app_launch_config.h"
#include "foundation/core_log.h"
#include "foundation/held_folder.h"
#include "foundation/locations.h"

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

namespace dedava::dezuza {

namespace {

constexpr int connectMilliseconds = 2000;
constexpr auto claimRetryPause = std::chrono::milliseconds(50);

namespace fs = std::filesystem;

// Removes the socket a program that went left at the path; anything else
// there is left alone (the listen then fails and says so).
void removeLeftSocket(const fs::path& socket) {
  try {
    const HeldFolder folder = HeldFolder::reach(socket.parent_path());
    const std::string name = socket.filename().string();
    if (const auto found = folder.status(name); found && S_ISSOCK(found->st_mode)) folder.removeIfSame(name, *found);
  } catch (const DurableFileError&) {
  }
}

}  // namespace

QString DezuzaSingleInstance::defaultSocketPath() {
  const auto path = DezuzaInstanceMessage::socketPath(AppLaunchConfig::processEnvironment(),
                                                      [] { return Locations::privateTemporary(); });
  return QString::fromStdString(path.string());
}

bool DezuzaSingleInstance::handOver(const QString& socketPath, const std::vector<std::filesystem::path>& paths) {
  QLocalSocket socket;
  socket.connectToServer(socketPath);
  if (!socket.waitForConnected(connectMilliseconds)) return false;
  if (!DezuzaInstanceMessage::peerIsSameUser(static_cast<int>(socket.socketDescriptor()))) {
    CoreLog::error("Another user's program answers at " + socketPath.toStdString() + "; it is not given the files.");
    return false;
  }
  const std::string message = DezuzaInstanceMessage::encode(paths);
  socket.write(message.data(), static_cast<qint64>(message.size()));
  while (socket.bytesToWrite() > 0) {
    if (!socket.waitForBytesWritten(connectMilliseconds)) return false;
  }
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(connectMilliseconds);
  return true;
}

DezuzaSingleInstance::DezuzaSingleInstance(QString socketPath, Open open, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)), open_(std::move(open)) {}

DezuzaSingleInstance::~DezuzaSingleInstance() {
  if (server_) server_->close();
  if (claimDescriptor_ >= 0) ::close(claimDescriptor_);  // lets the claim go
}

DezuzaSingleInstance::Claim DezuzaSingleInstance::listen() {
  const fs::path socket = socketPath_.toStdString();
  if (claimDescriptor_ < 0) {
    // The claim's file, only ever a plain file of the socket's folder: a
    // link, a FIFO or a device in its place is refused, never followed or
    // waited on.
    const std::string lockName = socket.filename().string() + ".lock";
    std::optional<int> descriptor;
    try {
      descriptor = HeldFolder::reach(socket.parent_path()).lock(lockName);
    } catch (const DurableFileError& error) {
      CoreLog::error("The program can't claim " + CoreLog::escaped((socket.parent_path() / lockName).string()) + " (" +
                     error.reason() + "); a second launch will open a second window.");
      return Claim::failed;
    }
    if (!descriptor) return Claim::taken;
    claimDescriptor_ = *descriptor;
  }
  if (server_) return server_->isListening() ? Claim::listening : Claim::failed;
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socketPath_)) {
    // Only the claim's holder gets here: a socket file left is one that no
    // program answers on any more. Only a socket goes, from its folder.
    removeLeftSocket(socket);
    if (!server_->listen(socketPath_)) {
      CoreLog::error("The program can't listen at " + socketPath_.toStdString() + " (" +
                     server_->errorString().toStdString() + "); a second launch will open a second window.");
      return Claim::failed;
    }
  }
  connect(server_, &QLocalServer::newConnection, this, [this] { accept(); });
  return Claim::listening;
}

DezuzaSingleInstance::Launch DezuzaSingleInstance::handOverOrListen(const std::vector<std::filesystem::path>& paths) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(claimWaitMilliseconds);
  while (true) {
    if (handOver(socketPath_, paths)) return Launch::handedOver;
    switch (listen()) {
      case Claim::listening: return Launch::listening;
      case Claim::failed: return Launch::alone;
      case Claim::taken: break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      CoreLog::error("Another launch claimed " + socketPath_.toStdString() +
                     " but does not answer; this one opens a window of its own.");
      return Launch::alone;
    }
    std::this_thread::sleep_for(claimRetryPause);
  }
}

void DezuzaSingleInstance::stopListening() {
  refusing_ = true;
  if (server_) server_->close();
  // The claim goes too: a launch now takes it at once and listens itself,
  // rather than waiting for this program to answer until its patience ends.
  if (claimDescriptor_ >= 0) {
    ::close(claimDescriptor_);
    claimDescriptor_ = -1;
  }
}

void DezuzaSingleInstance::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (!DezuzaInstanceMessage::peerIsSameUser(static_cast<int>(socket->socketDescriptor()))) {
      CoreLog::error("A program of another user tried to hand files over; refused.");
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto received = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [socket, received] {
      received->append(socket->readAll());
      if (static_cast<std::size_t>(received->size()) > DezuzaInstanceMessage::maximumBytes) socket->abort();
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, received] {
      received->append(socket->readAll());
      socket->deleteLater();
      const auto paths = DezuzaInstanceMessage::decode(
          std::string_view(received->constData(), static_cast<std::size_t>(received->size())));
      if (!paths) {
        CoreLog::error("A second launch sent a message that is not a list of files; it was dropped.");
        return;
      }
      if (refusing_) {
        CoreLog::error("A second launch handed over " + std::to_string(paths->size()) +
                       " files while the program was ending; they were not opened.");
        return;
      }
      if (open_) open_(*paths);
    });
  }
}

}  // namespace dedava::dezuza
