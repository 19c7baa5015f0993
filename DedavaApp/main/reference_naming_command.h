// A developer command that names a transcript's speakers from a reference
// transcript ("Name: text" lines) the way analysis does, and prints the result.
#pragma once

#include <string>
#include <string_view>

namespace dedava {

// Each segment with its new speaker id and confidence, then the speakers and
// the people behind them, from the two files' bytes (each named as the
// messages show it). Throws, with the file named, when one is not a
// transcript / UTF-8 text.
std::string referenceNamingReport(std::string_view transcriptBytes, const std::string& transcriptName,
                                  std::string_view referenceBytes, const std::string& referenceName);

}  // namespace dedava
