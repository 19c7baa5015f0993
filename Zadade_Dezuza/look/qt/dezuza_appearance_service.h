// Keeps the window's appearance what the user chose: reads "dezuza.appearance"
// from the settings ("system", "light", "dark", exactly; anything else is
// system), watches the settings file so a change made anywhere takes effect at
// once, and for "system" follows the desktop's colour-scheme preference that
// the freedesktop settings portal publishes (org.freedesktop.appearance,
// color-scheme; SettingChanged over the session bus). Without a portal the
// system preference is light. Every change goes through DezuzaTheme::apply,
// which restyles every open window at once. Main thread only.
#pragma once

#include "look/appearance_choice.h"
#include "runtime/settings_store.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QFileSystemWatcher>
#include <QObject>

namespace dedava::dezuza {}

namespace dedava::dezuza {

class DezuzaAppearanceService : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* portalService = "org.freedesktop.portal.Desktop";
  static constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
  static constexpr const char* portalInterface = "org.freedesktop.portal.Settings";
  static constexpr const char* appearanceNamespace = "org.freedesktop.appearance";
  static constexpr const char* colorSchemeKey = "color-scheme";
  // How long start() waits for the portal's first answer before it goes on
  // (the answer, when it comes later, still applies).
  static constexpr int firstAnswerWaitMilliseconds = 250;

  // The settings must outlive the service.
  explicit DezuzaAppearanceService(SettingsStore& settings, QDBusConnection bus = QDBusConnection::sessionBus(),
                                   QObject* parent = nullptr);

  // Reads the choice and the desktop's preference, applies the appearance and
  // starts watching both.
  void start();

  AppearanceChoice choice() const { return choice_; }
  SystemColorScheme systemColorScheme() const { return system_; }
  Appearance appearance() const { return effectiveAppearance(choice_, system_); }

  // The user picked an appearance (the Appearance menu): stored, and applied
  // at once whether or not it could be. Throws SettingsStoreError when it
  // cannot be stored; the store then holds the choice for the rest of the
  // run, so the menu and a later read of the settings answer it too.
  void choose(AppearanceChoice choice);

 signals:
  void appearanceChanged(Appearance appearance);

 private slots:
  void portalSettingChanged(const QString& settingNamespace, const QString& key, const QDBusVariant& value);

 private:
  void readChoice();
  void watchSettingsFile();
  void askPortal();
  void takePortalValue(const QVariant& value);
  void applyAppearance();

  SettingsStore& settings_;
  QDBusConnection bus_;
  QFileSystemWatcher watcher_;
  AppearanceChoice choice_ = AppearanceChoice::system;
  SystemColorScheme system_ = SystemColorScheme::noPreference;
  bool started_ = false;
};

}  // namespace dedava::dezuza
