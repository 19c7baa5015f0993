/*
 * Turns a stored text and the desktop's preference into light or dark. A choice is written through
 * rawValue and read back by comparison with those same texts, so writing and reading cannot drift
 * apart. The desktop's preference counts only while the choice is system.
 */
#include "look/appearance_choice.h"

#include "runtime/settings_store.h"

namespace dedava::dezuza {

std::string_view AppearanceSetting::rawValue(AppearanceChoice choice) {
  switch (choice) {
    case AppearanceChoice::light: return "light";
    case AppearanceChoice::dark: return "dark";
    // Leaving the switch lets a value outside the enumerators end as "system" too.
    case AppearanceChoice::system: break;
  }
  return "system";
}

AppearanceChoice AppearanceSetting::fromStored(const std::optional<std::string>& stored) {
  // An empty optional equals no text, so a missing setting falls through to system without a check
  // of its own.
  if (stored == rawValue(AppearanceChoice::light)) return AppearanceChoice::light;
  if (stored == rawValue(AppearanceChoice::dark)) return AppearanceChoice::dark;
  return AppearanceChoice::system;
}

AppearanceChoice AppearanceSetting::persisted(const SettingsStore& settings) {
  return fromStored(settings.string(std::string(defaultsKey)));
}

void AppearanceSetting::store(SettingsStore& settings, AppearanceChoice choice, SettingsStore::Refusal refusal) {
  settings.setString(std::string(defaultsKey), std::string(rawValue(choice)), refusal);
}

SystemColorScheme systemColorSchemeFromPortal(std::uint32_t value) {
  if (value == 1) return SystemColorScheme::preferDark;
  if (value == 2) return SystemColorScheme::preferLight;
  return SystemColorScheme::noPreference;
}

Appearance effectiveAppearance(AppearanceChoice choice, SystemColorScheme system) {
  switch (choice) {
    case AppearanceChoice::light: return Appearance::light;
    case AppearanceChoice::dark: return Appearance::dark;
    case AppearanceChoice::system: break;
  }
  return system == SystemColorScheme::preferDark ? Appearance::dark : Appearance::light;
}

}  // namespace dedava::dezuza
