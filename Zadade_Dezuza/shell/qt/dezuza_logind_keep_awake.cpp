/*
 * Holds off sleep by keeping a descriptor from the login manager open, since the inhibition lasts
 * until its last copy is closed. Beginning returns an Inhibitor as the token and queues the D-Bus
 * call on the application's thread. The reply passes its descriptor to adopt if the token still
 * exists, and end or the destructor closes the kept copy. A lock and an ended flag let the answer
 * and the end come in either order. Installation also checks for the login manager, but only to
 * log its absence.
 */
#include "shell/qt/dezuza_logind_keep_awake.h"

#include "foundation/core_log.h"
#include "look/dezuza_branding.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>

namespace dedava::dezuza {

namespace {

constexpr int inhibitTimeoutMilliseconds = 25000;
const QString loginManager = QStringLiteral("org.freedesktop.login1");

// Why the login manager can't hold off sleep; none when it is there (running,
// or started by the bus on the first call).
std::optional<std::string> loginManagerAbsence() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    const std::string reason = bus.lastError().message().toStdString();
    return "there is no system bus" + (reason.empty() ? std::string() : " (" + reason + ")");
  }
  QDBusConnectionInterface* names = bus.interface();
  if (names == nullptr) return "the system bus can't be asked which services it has";
  const QDBusReply<bool> running = names->isServiceRegistered(loginManager);
  // A failed reply is not taken as absence here; the question of services the bus can start is
  // still asked.
  if (running.isValid() && running.value()) return std::nullopt;
  const QDBusReply<QStringList> startable = names->activatableServiceNames();
  if (startable.isValid() && startable.value().contains(loginManager)) return std::nullopt;
  return "the login manager (logind, org.freedesktop.login1) is not on the system bus";
}

// One held inhibitor: the descriptor logind handed out, once it has come.
class Inhibitor : public DezuzaKeepAwake::Activity {
 public:
  explicit Inhibitor(std::string reason) : reason_(std::move(reason)) {}
  // A token dropped without an explicit end still releases its descriptor.
  ~Inhibitor() override { end(); }

  // The answer arrived; keeps a copy of the descriptor unless already ended.
  void adopt(int descriptor) {
    std::lock_guard lock(mutex_);
    // The end came before the answer. Keeping a copy now would hold off sleep with nobody left to
    // close it.
    if (ended_) return;
    // The reply closes its own descriptor when it goes, so the token needs a duplicate. The 3
    // keeps the copy clear of standard input, output and error (0 to 2), and close-on-exec keeps a
    // started program from holding the inhibition after end.
    descriptor_ = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (descriptor_ < 0) {
      CoreLog::error("[keep-awake] could not keep the sleep inhibitor for \"" + CoreLog::escaped(reason_) + "\"");
    }
  }

  void end() {
    std::lock_guard lock(mutex_);
    // Set even when no descriptor has come yet, so that a late adopt finds it.
    ended_ = true;
    if (descriptor_ >= 0) ::close(descriptor_);
    // Back to -1 because end can run twice, by call and then by the destructor; a second close
    // could hit a number already reused for something else.
    descriptor_ = -1;
  }

  // Read without the lock: the reason is set by the constructor and not changed afterwards.
  const std::string& reason() const { return reason_; }

 private:
  // Guards descriptor_ and ended_, as end may run on another thread than the reply.
  std::mutex mutex_;
  std::string reason_;
  int descriptor_ = -1;
  bool ended_ = false;
};

void callInhibit(const std::shared_ptr<Inhibitor>& inhibitor) {
  QDBusConnection bus = QDBusConnection::systemBus();
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
  call << QStringLiteral("sleep:idle") << QString::fromUtf8(DezuzaBranding::productName)
       << QString::fromStdString(inhibitor->reason()) << QStringLiteral("block");
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, inhibitTimeoutMilliseconds));
  // The pending call must not keep the token alive: once its holders let go, the destructor ends
  // it even while the answer is outstanding.
  std::weak_ptr<Inhibitor> weakInhibitor = inhibitor;
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [weakInhibitor](QDBusPendingCallWatcher* done) {
                     done->deleteLater();
                     const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *done;
                     // Null when the token is gone; an error is then logged with an empty reason.
                     auto inhibitor = weakInhibitor.lock();
                     if (reply.isError()) {
                       CoreLog::error("[keep-awake] the login manager did not hold off sleep for \"" +
                                      CoreLog::escaped(inhibitor ? inhibitor->reason() : std::string()) +
                                      "\": " + CoreLog::escaped(reply.error().message().toStdString()));
                       return;
                     }
                     if (inhibitor) inhibitor->adopt(reply.value().fileDescriptor());
                     // With the inhibitor already gone, the reply's descriptor closes with it.
                   });
}

}  // namespace

DezuzaKeepAwake logindKeepAwake() {
  return DezuzaKeepAwake(
      [](const std::string& reason) -> DezuzaKeepAwake::Token {
        QCoreApplication* application = QCoreApplication::instance();
        // The call is posted to the application's thread, so it needs the application object as
        // well as the bus.
        if (application == nullptr || !QDBusConnection::systemBus().isConnected()) {
          CoreLog::info("[keep-awake] no system bus; the computer may sleep during \"" + CoreLog::escaped(reason) +
                        "\"");
          return {};
        }
        auto inhibitor = std::make_shared<Inhibitor>(reason);
        QMetaObject::invokeMethod(
            application, [inhibitor] { callInhibit(inhibitor); }, Qt::QueuedConnection);
        // Returned before the call is made, so a token means that the hold was asked for, not that
        // it was granted.
        return inhibitor;
      },
      [](DezuzaKeepAwake::Token token) {
        // Ends the hold at once, even if copies of the token remain elsewhere. An empty token or
        // one of another kind is ignored.
        if (auto inhibitor = std::dynamic_pointer_cast<Inhibitor>(token)) inhibitor->end();
      });
}

void installLogindKeepAwake() {
  // Installed whatever the check below finds; an absence changes the log, not the behaviour.
  DezuzaKeepAwake::installSystem(logindKeepAwake());
  if (const auto absence = loginManagerAbsence()) {
    CoreLog::info("[keep-awake] " + *absence +
                  ", so nothing keeps this computer awake: it may sleep during model downloads, analysis and "
                  "exports. Change its power settings to keep it awake while long work runs.");
  }
}

}  // namespace dedava::dezuza
