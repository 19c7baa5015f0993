/*
 * Follows the appearance setting from its stored text to the light or dark look that results. A
 * text, or none, is read as a choice, and the choice is then combined with the colour scheme the
 * system reports. Each step has a fallback: an unknown text follows the system, an unknown scheme
 * number counts as no preference, and no preference ends in light.
 */
#include "look/appearance_choice.h"

#include "runtime/settings_store.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {
namespace {

TEST(AppearanceSetting, StoredTextsAreExact) {
  // Only the exact lower-case words count. Another case or a leading space is not repaired but
  // read as "system", just like an empty or missing value.
  const std::pair<std::optional<std::string>, AppearanceChoice> cases[] = {
      {"system", AppearanceChoice::system},     {"light", AppearanceChoice::light},  {"dark", AppearanceChoice::dark},
      {"Dark", AppearanceChoice::system},       {" dark", AppearanceChoice::system}, {"", AppearanceChoice::system},
      {std::nullopt, AppearanceChoice::system},
  };
  for (const auto& [stored, expected] : cases) {
    EXPECT_EQ(AppearanceSetting::fromStored(stored), expected) << stored.value_or("(none)");
  }
}

TEST(AppearanceSetting, ReadsAndWritesTheSettingsFile) {
  dedava::testing::ScratchFolder folder;
  SettingsStore settings(folder.path() / "settings.json");
  // Nothing has been stored yet, so this reads the default.
  EXPECT_EQ(AppearanceSetting::persisted(settings), AppearanceChoice::system);
  AppearanceSetting::store(settings, AppearanceChoice::dark);
  // Looks at the raw text under its key. Storing and reading back alone would still pass if both
  // sides changed their format together, and settings saved earlier would then be lost.
  EXPECT_EQ(settings.string("dezuza.appearance"), "dark");
  EXPECT_EQ(AppearanceSetting::persisted(settings), AppearanceChoice::dark);
  // Writes past AppearanceSetting::store to plant a text that store did not produce.
  settings.setString("dezuza.appearance", "Dark");
  EXPECT_EQ(AppearanceSetting::persisted(settings), AppearanceChoice::system);
}

TEST(AppearanceSetting, AnUnreadableFileFollowsTheSystem) {
  dedava::testing::ScratchFolder folder;
  // The file exists but is not JSON; reading the setting must still give the default.
  const auto file = folder.write("settings.json", "{ not json");
  EXPECT_EQ(AppearanceSetting::persisted(SettingsStore(file)), AppearanceChoice::system);
}

TEST(Appearance, EffectiveAppearance) {
  // The desktop portal's numbers: 0 for no preference, 1 for dark, 2 for light. Any other, such as
  // 7, must not be taken for a preference.
  EXPECT_EQ(systemColorSchemeFromPortal(0), SystemColorScheme::noPreference);
  EXPECT_EQ(systemColorSchemeFromPortal(1), SystemColorScheme::preferDark);
  EXPECT_EQ(systemColorSchemeFromPortal(2), SystemColorScheme::preferLight);
  EXPECT_EQ(systemColorSchemeFromPortal(7), SystemColorScheme::noPreference);
  // An explicit choice wins over whatever the system prefers, so it is tried against all three
  // schemes.
  for (SystemColorScheme system :
       {SystemColorScheme::noPreference, SystemColorScheme::preferDark, SystemColorScheme::preferLight}) {
    EXPECT_EQ(effectiveAppearance(AppearanceChoice::light, system), Appearance::light);
    EXPECT_EQ(effectiveAppearance(AppearanceChoice::dark, system), Appearance::dark);
  }
  EXPECT_EQ(effectiveAppearance(AppearanceChoice::system, SystemColorScheme::preferDark), Appearance::dark);
  EXPECT_EQ(effectiveAppearance(AppearanceChoice::system, SystemColorScheme::preferLight), Appearance::light);
  EXPECT_EQ(effectiveAppearance(AppearanceChoice::system, SystemColorScheme::noPreference), Appearance::light);
}

}  // namespace
}  // namespace dedava::dezuza
