// A D-Bus session bus of the test's own: dbus-run-session with a child that
// prints the bus address and then waits on its standard input. The bus ends
// with this object, or with this process (the waiting child then reads the end
// of its input), so none is left running.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

namespace dedava::dezuza::testing {

class PrivateSessionBus {
 public:
  // Starts the bus and waits (up to 30 s) for its address. Throws
  // std::runtime_error naming what to install when it cannot start.
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // The bus address, as DBUS_SESSION_BUS_ADDRESS holds it.
  const std::string& address() const;
  // A connection of this process to the bus under that name (disconnected
  // when the bus ends).
  QDBusConnection connect(const QString& connectionName);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// org.freedesktop.FileManager1 that notes what ShowItems was given.
class StandInFileManager : public QDBusVirtualObject {
 public:
  QStringList shown;
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != QStringLiteral("ShowItems")) return false;
    shown = message.arguments().value(0).toStringList();
    connection.send(message.createReply());
    return true;
  }
};

}  // namespace dedava::dezuza::testing
