#include "testsupport/private_session_bus.h"

#include "foundation/process.h"
#include "runtime/child_process_reaper.h"

#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace dezuza::testing {
namespace {

constexpr std::chrono::seconds startLimit{30};

}  // namespace

struct PrivateSessionBus::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> address;
  bool outputEnded = false;
  std::unique_ptr<dedava::ChildProcess> session;
  QStringList connectionNames;
};

PrivateSessionBus::PrivateSessionBus() : state_(std::make_unique<State>()) {
  if (!dedava::findExecutable("dbus-run-session")) {
    throw std::runtime_error("dbus-run-session is not installed; D-Bus tests need it: apt-get install dbus-daemon (scripts/setup.sh installs dbus).");
  }
  dedava::ChildProcessReaper::attachToProcessRunner();
  dedava::ProcessSpec spec;
  spec.executable = "dbus-run-session";
  // The child prints the address, then holds the session open until its input ends.
  spec.arguments = {"--", "sh", "-c", "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat >/dev/null"};
  spec.interactiveInput = true;
  State* state = state_.get();
  spec.onStandardOutputLine = [state](const std::string& line) {
    std::lock_guard lock(state->mutex);
    if (!state->address && !line.empty()) state->address = line;
    state->changed.notify_all();
  };
  spec.onStandardOutputEnd = [state] {
    std::lock_guard lock(state->mutex);
    state->outputEnded = true;
    state->changed.notify_all();
  };
  state_->session = std::make_unique<dedava::ChildProcess>(spec);
  std::unique_lock lock(state_->mutex);
  if (!state_->changed.wait_for(lock, startLimit, [this] { return state_->address || state_->outputEnded; }) ||
      !state_->address) {
    lock.unlock();
    state_->session->terminate();
    throw std::runtime_error("dbus-run-session gave no bus address within 30 s; it said: " +
                             state_->session->standardErrorTail());
  }
}

PrivateSessionBus::~PrivateSessionBus() {
  for (const QString& name : state_->connectionNames) QDBusConnection::disconnectFromBus(name);
  state_->session->closeInput();
  if (!state_->session->waitFor(std::chrono::seconds(5))) state_->session->terminate();
}

const std::string& PrivateSessionBus::address() const { return *state_->address; }

QDBusConnection PrivateSessionBus::connect(const QString& connectionName) {
  state_->connectionNames.append(connectionName);
  return QDBusConnection::connectToBus(QString::fromStdString(*state_->address), connectionName);
}

}  // namespace dezuza::testing
