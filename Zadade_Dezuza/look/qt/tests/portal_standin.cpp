// A stand-in for the freedesktop settings portal on the session bus named by
// DBUS_SESSION_BUS_ADDRESS, for the appearance tests. It owns
// org.freedesktop.portal.Desktop, answers Read and ReadOne of
// org.freedesktop.appearance color-scheme (Read wraps the value twice, as older
// portals do), prints "ready" once it serves, and for each line on its input
// ("dark", "light" or "none") changes the value and sends SettingChanged. It
// ends when its input ends.
//
// Usage: dezuza-portal-standin dark|light|none

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

constexpr const char* appearanceNamespace = "org.freedesktop.appearance";
constexpr const char* colorSchemeKey = "color-scheme";

int schemeValue(const std::string& word) {
  if (word == "dark") return 1;
  if (word == "light") return 2;
  return 0;
}

class Settings : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
 public:
  explicit Settings(uint value) : value_(value) {}

  void change(uint value) {
    value_ = value;
    emit SettingChanged(QString::fromUtf8(appearanceNamespace), QString::fromUtf8(colorSchemeKey),
                        QDBusVariant(QVariant::fromValue(value_)));
  }

 public slots:
  QDBusVariant Read(const QString& settingNamespace, const QString& key) {
    if (!known(settingNamespace, key)) return {};
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(value_))));
  }
  QDBusVariant ReadOne(const QString& settingNamespace, const QString& key) {
    if (!known(settingNamespace, key)) return {};
    return QDBusVariant(QVariant::fromValue(value_));
  }

 signals:
  void SettingChanged(const QString& settingNamespace, const QString& key, const QDBusVariant& value);

 private:
  bool known(const QString& settingNamespace, const QString& key) {
    if (settingNamespace == QString::fromUtf8(appearanceNamespace) && key == QString::fromUtf8(colorSchemeKey)) {
      return true;
    }
    sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                   QStringLiteral("Requested setting not found"));
    return false;
  }

  uint value_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: dezuza-portal-standin dark|light|none\n");
    return 2;
  }
  // Signals carry their arguments through Qt's type registry.
  qRegisterMetaType<QDBusVariant>();
  QDBusConnection bus = QDBusConnection::sessionBus();
  Settings settings(static_cast<uint>(schemeValue(argv[1])));
  if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &settings,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
      !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
    std::fprintf(stderr, "could not serve on the session bus: %s\n", qPrintable(bus.lastError().message()));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  std::thread input([&settings] {
    std::string line;
    while (std::getline(std::cin, line)) {
      const uint value = static_cast<uint>(schemeValue(line));
      QMetaObject::invokeMethod(&settings, [&settings, value] {
        settings.change(value);
        std::printf("sent %u\n", value);
        std::fflush(stdout);
      });
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit);
  });
  const int status = application.exec();
  input.join();
  return status;
}

#include "portal_standin.moc"
