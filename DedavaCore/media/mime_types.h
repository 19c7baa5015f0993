// File types by name from the freedesktop shared MIME database (the globs2,
// subclasses and aliases files under $XDG_DATA_HOME/mime and each of
// $XDG_DATA_DIRS/mime). Read once per process; a missing database knows no
// extension. Private to the import rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dedava::mime_types {

// The registered type of a file name extension (without the dot), or none.
std::optional<std::string> typeForExtension(std::string_view extension);
// Whether the type, or a type it is a subclass of, is audio or video.
bool isAudiovisual(std::string_view type);
// Whether the type, or a type it is a subclass of, is MIDI.
bool isMidi(std::string_view type);

}  // namespace dedava::mime_types
