// A developer command that names a transcript's speakers from a reference
// transcript ("Name: text" lines) the way analysis does, and prints the result.
#pragma once

#include <string>

namespace dedava {

// Each segment with its new speaker id and confidence, then the speakers and
// the people behind them. Throws, with the file named, when a file cannot be
// read or is not a transcript / UTF-8 text.
std::string referenceNamingReport(const std::string& transcriptPath, const std::string& referencePath);

}  // namespace dedava
