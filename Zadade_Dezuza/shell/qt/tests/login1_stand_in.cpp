// A stand-in for the login manager on a private bus, for the keep-awake
// tests: login1_stand_in <bus address>. It owns "org.freedesktop.login1",
// answers Inhibit with the write end of a fresh pipe, and prints on standard
// output "ready", then "inhibit <what>|<who>|<why>|<mode>" for each call and
// "released <n>" when the caller has closed the n-th descriptor it was given.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

class Login1Manager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public slots:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
    const int number = ++calls_;
    std::printf("inhibit %s|%s|%s|%s\n", qPrintable(what), qPrintable(who), qPrintable(why), qPrintable(mode));
    std::fflush(stdout);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
    auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [notifier, readEnd = ends[0], number] {
      char byte;
      if (::read(readEnd, &byte, 1) > 0) return;
      notifier->setEnabled(false);
      ::close(readEnd);
      std::printf("released %d\n", number);
      std::fflush(stdout);
    });
    QDBusUnixFileDescriptor handed(ends[1]);  // a copy of the write end
    ::close(ends[1]);
    return handed;
  }

 private:
  int calls_ = 0;
};

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc < 2) return 2;
  QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("stand-in"));
  Login1Manager manager;
  if (!bus.isConnected() ||
      !bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager, QDBusConnection::ExportAllSlots) ||
      !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
    std::fprintf(stderr, "login1 stand-in: cannot serve on %s\n", argv[1]);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return application.exec();
}

#include "login1_stand_in.moc"
