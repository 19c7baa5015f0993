/*
 * Runs dbus-run-session around a small shell child and steers it through two streams: the child's
 * first output line carries the bus address, and closing its input ends the session. The
 * constructor stores the address that connect() later hands to Qt, and connect() notes each
 * connection name so that the destructor can drop the connections while the bus still runs.
 */
#include "testsupport/private_session_bus.h"

#include "testsupport/line_reading_child.h"

#include "runtime/child_process_reaper.h"

#include <QStringList>

#include <stdexcept>

namespace dedava::dezuza::testing {
namespace {

constexpr std::chrono::seconds startLimit{30};

}  // namespace

struct PrivateSessionBus::State {
  std::string address;
  std::unique_ptr<LineReadingChild> session;
  QStringList connectionNames;
};

PrivateSessionBus::PrivateSessionBus() : state_(std::make_unique<State>()) {
  if (!findExecutable("dbus-run-session")) {
    throw std::runtime_error(
        "dbus-run-session is not installed; D-Bus tests need it: apt-get install dbus-daemon (scripts/setup.sh "
        "installs dbus).");
  }
  ChildProcessReaper::attachToProcessRunner();
  ProcessSpec spec;
  spec.executable = "dbus-run-session";
  // The child prints the address, then holds the session open until its input ends.
  spec.arguments = {"--", "sh", "-c", "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat >/dev/null"};
  // The destructor ends the session by closing this input: cat runs until it reads the end of it.
  spec.interactiveInput = true;
  state_->session = std::make_unique<LineReadingChild>(spec);
  const auto address = state_->session->waitForAnyLine(startLimit);
  if (!address) {
    // The destructor does not run when a constructor throws, so the child is ended here.
    state_->session->process().terminate();
    throw std::runtime_error("dbus-run-session gave no bus address within 30 s; it said: " +
                             state_->session->process().standardErrorTail());
  }
  state_->address = *address;
}

PrivateSessionBus::~PrivateSessionBus() {
  // Qt holds named connections in a registry of the whole process, where they would outlive this
  // object.
  for (const QString& name : state_->connectionNames) QDBusConnection::disconnectFromBus(name);
  ChildProcess& session = state_->session->process();
  session.closeInput();
  if (!session.waitFor(std::chrono::seconds(5))) session.terminate();
}

const std::string& PrivateSessionBus::address() const { return state_->address; }

QDBusConnection PrivateSessionBus::connect(const QString& connectionName) {
  state_->connectionNames.append(connectionName);
  return QDBusConnection::connectToBus(QString::fromStdString(state_->address), connectionName);
}

}  // namespace dedava::dezuza::testing
