/*
 * Turns a recording's state into one line of text, to which statusText adds a note about missing
 * speaker labels for the kinds it lists.
 */
#include "session/source_report.h"

#include "foundation/format.h"

namespace dedava::dezuza {

namespace {

std::string counted(std::int64_t count, const std::string& noun) {
  return formatInteger(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

std::string DezuzaSourceReport::stateText() const {
  using Kind = State::Kind;
  switch (state.kind) {
    case Kind::analyzing:
    case Kind::refused:
    case Kind::failed: return state.text;
    case Kind::clipped: {
      std::string text =
          state.momentCount > 0 ? counted(state.momentCount, "clip") : "The AI found nothing to clip in this recording";
      // Both a missing reading and a count of zero leave the clause out.
      if (reading && reading->declined >= 1)
        text += "; " + counted(reading->declined, "proposal") + " declined by the model";
      return text;
    }
    case Kind::outdated: return counted(state.momentCount, "clip") + " kept. " + state.text;
    case Kind::clipPending: return "waiting for clipping";
    case Kind::clipping: return "finding clips";
    case Kind::noSpeech: return "No speech was found in this recording.";
  }
  // Every enumerator returns inside the switch, so this serves only a kind value outside them.
  return state.text;
}

std::string DezuzaSourceReport::statusText() const {
  using Kind = State::Kind;
  std::string text = stateText();
  const bool readFurther = state.kind == Kind::clipped || state.kind == Kind::refused || state.kind == Kind::outdated ||
                           state.kind == Kind::clipPending || state.kind == Kind::clipping;
  if (!noSpeakersDetected || !readFurther) return text;
  // The note brings its own full stop, so one that already ends the state text is dropped;
  // otherwise "1 clip kept. File changed." would go on with two full stops.
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text + ". No speakers detected, so its lines have no speaker labels.";
}

}  // namespace dedava::dezuza
