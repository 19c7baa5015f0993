/*
 * Builds two texts as plain strings: a desktop entry and a shared-mime-info package. The entry's
 * MimeType line starts from the extensions the import accepts; mediaType() looks each up in a
 * fixed table and openedMediaTypes() gathers the results. An extension the table lacks ends
 * desktopFile() with an exception, so the table has to grow together with the import's list. The
 * package text is put together from constants alone.
 */
#include "app/dezuza_desktop_entry.h"

#include "look/dezuza_branding.h"
#include "media/media_file.h"

#include <map>
#include <set>
#include <stdexcept>

namespace dedava::dezuza {

namespace {

// The types shared-mime-info gives these extensions.
const std::map<std::string, std::string, std::less<>>& mediaTypes() {
  // Keys are lower-case, have no dot and are matched exactly, so "MP4" or ".mp4" finds nothing.
  // Several extensions may share a type: "m2t", "m2ts", "mts" and "ts" all give video/mp2t.
  static const std::map<std::string, std::string, std::less<>> types = {
      {"3g2", "video/3gpp2"},
      {"3gp", "video/3gpp"},
      {"aac", "audio/aac"},
      {"ac3", "audio/ac3"},
      {"aif", "audio/x-aiff"},
      {"aifc", "audio/x-aifc"},
      {"aiff", "audio/x-aiff"},
      {"amr", "audio/AMR"},
      {"asf", "application/vnd.ms-asf"},
      {"avi", "video/x-msvideo"},
      {"caf", "audio/x-caf"},
      {"divx", "video/x-msvideo"},
      {"dv", "video/dv"},
      {"eac3", "audio/eac3"},
      {"f4v", "video/mp4"},
      {"flac", "audio/flac"},
      {"flv", "video/x-flv"},
      {"gxf", "application/gxf"},
      {"m2t", "video/mp2t"},
      {"m2ts", "video/mp2t"},
      {"m2v", "video/mpeg"},
      {"m4a", "audio/mp4"},
      {"m4b", "audio/x-m4b"},
      {"m4v", "video/x-m4v"},
      {"mka", "audio/x-matroska"},
      {"mkv", "video/x-matroska"},
      {"mod", "video/mpeg"},
      {"mov", "video/quicktime"},
      {"mp3", "audio/mpeg"},
      {"mp4", "video/mp4"},
      {"mpeg", "video/mpeg"},
      {"mpg", "video/mpeg"},
      {"mts", "video/mp2t"},
      {"mxf", "application/mxf"},
      {"oga", "audio/ogg"},
      {"ogg", "audio/ogg"},
      {"ogv", "video/ogg"},
      {"opus", "audio/x-opus+ogg"},
      {"qt", "video/quicktime"},
      {"rf64", "audio/x-wav"},
      {"rm", "application/vnd.rn-realmedia"},
      {"rmvb", "application/vnd.rn-realmedia"},
      {"tod", "video/mpeg"},
      {"ts", "video/mp2t"},
      {"vob", "video/mpeg"},
      {"w64", "audio/x-wav"},
      {"wav", "audio/x-wav"},
      {"webm", "video/webm"},
      {"wma", "audio/x-ms-wma"},
      {"wmv", "video/x-ms-wmv"},
      {"wv", "audio/x-wavpack"},
  };
  return types;
}

}  // namespace

std::optional<std::string> DezuzaDesktopEntry::mediaType(std::string_view extension) {
  // The map's transparent comparator (std::less<>) lets find() take the string_view without
  // building a std::string.
  const auto found = mediaTypes().find(extension);
  if (found == mediaTypes().end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> DezuzaDesktopEntry::openedMediaTypes() {
  // The set gives both the order and the uniqueness: "aif" and "aiff" both map to audio/x-aiff,
  // which goes in once.
  std::set<std::string> types;
  for (const auto& extension : MediaFile::knownMediaExtensions()) {
    auto type = mediaType(extension);
    // A gap here is a mismatch between two lists inside the program, not bad input, hence a
    // logic_error instead of a skipped type.
    if (!type)
      throw std::logic_error("The media extension \"" + extension + "\" has no media type for the desktop entry.");
    types.insert(*type);
  }
  return {types.begin(), types.end()};
}

std::string DezuzaDesktopEntry::desktopFile() {
  std::string mimeTypes;
  // Every type gets its semicolon, the last one too, as lists in desktop entries are written:
  // "audio/aac;audio/ac3;".
  for (const auto& type : openedMediaTypes()) mimeTypes += type + ";";
  const std::string id(DezuzaBranding::applicationIdentifier);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.4\n"
         "Name=" +
         std::string(DezuzaBranding::productName) +
         "\n"
         "GenericName=Clip Finder\n"
         "Comment=Find the moments worth posting in long recordings and turn them into clips\n"
         "Exec=zareve-veduri %F\n"
         "Icon=" +
         id +
         "\n"
         "Terminal=false\n"
         "StartupNotify=true\n"
         "Categories=AudioVideo;Video;AudioVideoEditing;\n"
         "MimeType=" +
         mimeTypes + "\n";
}

std::string DezuzaDesktopEntry::mimePackage() {
  // The product name and the constants go in as they stand, so they have to be valid XML text
  // already.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
         "  <mime-type type=\"" +
         std::string(sessionPackageType) +
         "\">\n"
         "    <comment>" +
         std::string(DezuzaBranding::productName) +
         " session</comment>\n"
         "    <glob pattern=\"" +
         std::string(sessionPackageGlob) +
         "\"/>\n"
         "  </mime-type>\n"
         "</mime-info>\n";
}

}  // namespace dedava::dezuza
