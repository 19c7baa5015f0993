// Why a text is not JSON, told in words a person can act on, for files that
// a person edits by hand (the settings file): where the text stops being
// JSON and what is found there, never the parser's own message. Only what
// parseJson refuses is described; the words name the place by line and
// column, counted from 1 in characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dedava {

// "it ends at line 1, column 2 before it is complete", "line 3, column 14
// holds “}”, which JSON does not allow there", "it is empty", "it names
// “look” twice in one object"; none when parseJson takes the text.
std::optional<std::string> jsonFaultInWords(std::string_view text);

}  // namespace dedava
