// The application's name and the display texts several screens share, and
// its identifier: reverse-DNS, fixed for good, since the desktop file, the
// window toolkit's desktop file name and the keyring item of the remote key
// are all named after it (changing it would orphan a saved key).
#pragma once

#include <string_view>

namespace dedava::dezuza {

struct DezuzaBranding {
  DezuzaBranding() = delete;

  // The main window's title, the About item, and every text that names the program.
  static constexpr std::string_view productName = "Zareve Veduri";
  // The release stage in the About panel's version detail.
  static constexpr std::string_view releaseStage = "Beta";
  // Under the library screen's header (a typographic apostrophe, U+2019).
  static constexpr std::string_view dropZoneAcceptsLine =
      "Drop video or audio anywhere here. We\u2019ll find the moments.";
  // The Acknowledgments menu item (followed there by "…") and the About panel's credits.
  static constexpr std::string_view acknowledgmentsMenuTitle = "Acknowledgments";

  // The application identifier: the desktop file is "<id>.desktop", the
  // toolkit's desktop file name is the id, and OpenRouterKeychain::forApp
  // takes it.
  static constexpr std::string_view applicationIdentifier = "org.zareveveduri.ZareveVeduri";
};

}  // namespace dedava::dezuza
