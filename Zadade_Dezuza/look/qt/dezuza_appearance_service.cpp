#include "look/qt/dezuza_appearance_service.h"

#include "look/dezuza_setting_writes.h"
#include "look/qt/dezuza_theme.h"
#include "runtime/settings_store.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>

#include <optional>

namespace dedava::dezuza {
namespace {

// The portal wraps the value in a variant, and older portals wrap it twice.
std::optional<std::uint32_t> colorSchemeValue(QVariant value) {
  while (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
    value = value.value<QDBusVariant>().variant();
  }
  if (value.metaType() != QMetaType::fromType<uint>() && value.metaType() != QMetaType::fromType<int>()) {
    return std::nullopt;
  }
  bool ok = false;
  const uint number = value.toUInt(&ok);
  return ok ? std::optional<std::uint32_t>(number) : std::nullopt;
}

QString pathText(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

}  // namespace

DezuzaAppearanceService::DezuzaAppearanceService(SettingsStore& settings, QDBusConnection bus, QObject* parent)
    : QObject(parent), settings_(settings), bus_(std::move(bus)) {
  // The portal's signal reaches the slot through Qt's type registry.
  qRegisterMetaType<QDBusVariant>();
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] {
    watchSettingsFile();
    readChoice();
  });
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
    watchSettingsFile();
    readChoice();
  });
}

void DezuzaAppearanceService::start() {
  if (started_) return;
  started_ = true;
  choice_ = AppearanceSetting::persisted(settings_);
  watchSettingsFile();
  if (bus_.isConnected()) {
    bus_.connect(QString::fromUtf8(portalService), QString::fromUtf8(portalPath), QString::fromUtf8(portalInterface),
                 QStringLiteral("SettingChanged"), this, SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    askPortal();
  }
  applyAppearance();
}

void DezuzaAppearanceService::choose(AppearanceChoice choice) {
  choice_ = choice;
  // Held before it is applied: the menus read the store when told of the change.
  try {
    AppearanceSetting::store(settings_, choice, SettingsStore::Refusal::holdForTheRun);
  } catch (const SettingsStoreError&) {
    applyAppearance();
    throw;
  }
  DezuzaSettingWrites::saved(settings_);
  applyAppearance();
}

void DezuzaAppearanceService::readChoice() {
  // A file that cannot be read says nothing of the choice (a hand edit saved
  // half done): the window keeps the appearance it shows. A missing file is
  // the defaults.
  if (settings_.problem()) return;
  const AppearanceChoice stored = AppearanceSetting::persisted(settings_);
  if (stored == choice_) return;
  choice_ = stored;
  applyAppearance();
}

// The settings file is replaced by a rename on every save, so the folder is
// watched too; when the folder is missing, its nearest existing parent is, so
// the first save is seen as well.
void DezuzaAppearanceService::watchSettingsFile() {
  const QString file = pathText(settings_.file());
  if (QFileInfo::exists(file) && !watcher_.files().contains(file)) watcher_.addPath(file);
  QDir folder = QFileInfo(file).dir();
  while (!folder.exists() && !folder.isRoot()) {
    if (!folder.cdUp()) break;
  }
  const QStringList watchedFolders = watcher_.directories();
  for (const QString& watched : watchedFolders) {
    if (watched != folder.absolutePath()) watcher_.removePath(watched);
  }
  if (!watcher_.directories().contains(folder.absolutePath())) watcher_.addPath(folder.absolutePath());
}

void DezuzaAppearanceService::askPortal() {
  QDBusMessage read = QDBusMessage::createMethodCall(QString::fromUtf8(portalService), QString::fromUtf8(portalPath),
                                                     QString::fromUtf8(portalInterface), QStringLiteral("Read"));
  read << QString::fromUtf8(appearanceNamespace) << QString::fromUtf8(colorSchemeKey);
  // A short wait for the first answer, so that the first picture is already
  // in the desktop's scheme; a portal that is still starting answers later.
  const QDBusMessage answer = bus_.call(read, QDBus::Block, firstAnswerWaitMilliseconds);
  if (answer.type() == QDBusMessage::ReplyMessage) {
    if (!answer.arguments().isEmpty()) takePortalValue(answer.arguments().first());
    return;
  }
  const QString error = answer.errorName();
  if (error != QDBusError::errorString(QDBusError::Timeout) && error != QDBusError::errorString(QDBusError::NoReply)) {
    return;  // no portal, or one without this setting: no preference
  }
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(read), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    const QDBusMessage late = call->reply();
    if (late.type() == QDBusMessage::ReplyMessage && !late.arguments().isEmpty()) {
      takePortalValue(late.arguments().first());
      applyAppearance();
    }
    call->deleteLater();
  });
}

void DezuzaAppearanceService::portalSettingChanged(const QString& settingNamespace, const QString& key,
                                                   const QDBusVariant& value) {
  if (settingNamespace != QString::fromUtf8(appearanceNamespace) || key != QString::fromUtf8(colorSchemeKey)) return;
  takePortalValue(QVariant::fromValue(value));
  applyAppearance();
}

void DezuzaAppearanceService::takePortalValue(const QVariant& value) {
  const auto number = colorSchemeValue(value);
  system_ = number ? systemColorSchemeFromPortal(*number) : SystemColorScheme::noPreference;
}

void DezuzaAppearanceService::applyAppearance() {
  const Appearance next = appearance();
  const bool changed = next != DezuzaTheme::appearance();
  DezuzaTheme::apply(next);
  if (changed) emit appearanceChanged(next);
}

}  // namespace dedava::dezuza
