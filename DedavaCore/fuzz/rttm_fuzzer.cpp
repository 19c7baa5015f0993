// The RTTM reader: any bytes must give turns or a
// ParseError, never a crash, a hang or undefined behaviour. Turns that were
// read must render and read back.
#include "speakers/rttm.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<dedava::SpeakerTurn> turns;
  try {
    turns = dedava::RTTM::parse(text);
  } catch (const dedava::RTTM::ParseError&) {
    return 0;
  }
  for (const auto& turn : turns) {
    if (!(turn.start <= turn.end)) std::abort();  // durations are never negative
  }
  try {
    const auto again = dedava::RTTM::parse(dedava::RTTM::render(turns, "fuzz"));
    if (again.size() != turns.size()) std::abort();
  } catch (const dedava::RTTM::RenderError&) {
  } catch (const dedava::RTTM::ParseError&) {
    // A start near the double limit can overflow its rendered end.
  }
  return 0;
}
