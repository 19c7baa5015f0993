#include "app/qt/dezuza_single_instance.h"

// The core's headers first: Qt's keyword macros (slots) would change them.
#include "app/dezuza_instance_message.h"
#include "appmodel/app_launch_config.h"
#include "foundation/core_log.h"
#include "foundation/locations.h"

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>

namespace dedava {

namespace {

constexpr int connectMilliseconds = 2000;

}  // namespace

QString DezuzaSingleInstance::defaultSocketPath() {
  std::filesystem::path temporary;
  const auto environment = AppLaunchConfig::processEnvironment();
  if (!environment.count("XDG_RUNTIME_DIR")) temporary = Locations::privateTemporary();
  return QString::fromStdString(DezuzaInstanceMessage::socketPath(environment, temporary).string());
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
}

bool DezuzaSingleInstance::listen() {
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socketPath_)) {
    // A socket file left by a program that ended without closing it.
    QLocalServer::removeServer(socketPath_);
    if (!server_->listen(socketPath_)) {
      CoreLog::error("The program can't listen at " + socketPath_.toStdString() + " (" +
                     server_->errorString().toStdString() + "); a second launch will open a second window.");
      return false;
    }
  }
  connect(server_, &QLocalServer::newConnection, this, [this] { accept(); });
  return true;
}

void DezuzaSingleInstance::stopListening() {
  refusing_ = true;
  if (server_) server_->close();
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
      const auto paths = DezuzaInstanceMessage::decode(std::string_view(received->constData(),
                                                                        static_cast<std::size_t>(received->size())));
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

}  // namespace dedava
