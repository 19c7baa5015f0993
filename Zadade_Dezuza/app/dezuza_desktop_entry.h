// What the installed program tells the desktop about itself: its desktop
// entry (name, command "zareve-veduri %F", icon, and every media type whose
// recordings it opens, from the media extensions the import accepts) and the
// shared-mime-info package that names the session package type
// ("*.dedavaproj"; the desktop entry does not claim it, as sessions open from
// the library only). Both are written at build time by zareve-desktop-files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

struct DezuzaDesktopEntry {
  DezuzaDesktopEntry() = delete;

  static constexpr std::string_view sessionPackageType = "application/x-dedava-session";
  static constexpr std::string_view sessionPackageGlob = "*.dedavaproj";

  // The media type of a lower-case extension the import accepts; none for
  // one this table does not know.
  static std::optional<std::string> mediaType(std::string_view extension);
  // The media types of every extension the import accepts, sorted, each once.
  // Throws std::logic_error naming an extension without one.
  static std::vector<std::string> openedMediaTypes();

  // "<application id>.desktop"'s text.
  static std::string desktopFile();
  // The shared-mime-info package's text.
  static std::string mimePackage();
};

}  // namespace dedava::dezuza
