// The user's choice of appearance, stored under "dezuza.appearance", and the
// appearance it comes to: "light" and "dark" stand alone; "system" (and any
// other text, "Dark" included, or none) follows the desktop's colour-scheme
// preference, which is light when the desktop states none.
#pragma once

#include "look/theme_colors.h"
#include "runtime/settings_store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dedava::dezuza {}

namespace dedava::dezuza {

enum class AppearanceChoice { system, light, dark };

// The desktop's preference as the freedesktop settings portal states it
// (org.freedesktop.appearance, key color-scheme).
enum class SystemColorScheme { noPreference, preferDark, preferLight };

struct AppearanceSetting {
  AppearanceSetting() = delete;

  static constexpr std::string_view defaultsKey = "dezuza.appearance";

  // "system", "light", "dark".
  static std::string_view rawValue(AppearanceChoice choice);
  // Exact and case-sensitive; any other text and none give system.
  static AppearanceChoice fromStored(const std::optional<std::string>& stored);
  // The stored choice; system when nothing (or nothing valid) is stored or
  // the settings cannot be read.
  static AppearanceChoice persisted(const SettingsStore& settings);
  // Throws SettingsStoreError when the settings cannot be written; the
  // choice is then held as `refusal` says.
  static void store(SettingsStore& settings, AppearanceChoice choice,
                    SettingsStore::Refusal refusal = SettingsStore::Refusal::forget);
};

// The portal's value: 1 prefers dark, 2 prefers light; 0 and any value the
// portal may add later state no preference.
SystemColorScheme systemColorSchemeFromPortal(std::uint32_t value);

Appearance effectiveAppearance(AppearanceChoice choice, SystemColorScheme system);

}  // namespace dedava::dezuza
