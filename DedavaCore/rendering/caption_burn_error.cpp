/*
 * Carries the reason why captions cannot be burned as an exception whose what() text is built
 * once, at construction. The public constructor and the exportFailed factory both end in the
 * private constructor, which has describe turn kind and message into the text.
 */
#include "rendering/caption_burn_error.h"

namespace dedava::CaptionBurner {

BurnError::BurnError(Kind kind) : BurnError(kind, {}) {}

// The base class is initialised before the members, so describe reads the message before it is
// moved into message_.
BurnError::BurnError(Kind kind, std::string message)
    : std::runtime_error(describe(kind, message)), kind_(kind), message_(std::move(message)) {}

BurnError BurnError::exportFailed(std::string message) { return BurnError(Kind::exportFailed, std::move(message)); }

// The message is used for exportFailed alone; the other kinds have fixed texts.
std::string BurnError::describe(Kind kind, const std::string& message) {
  switch (kind) {
    case Kind::exportFailed: return "Caption burn failed: " + message;
    case Kind::noVideoTrack: return "Input has no video track to burn captions onto.";
    case Kind::noWords:
      return "No word-level timing available \u2014 captions need per-word timings from the transcript.";
    case Kind::unusableWordTiming:
      return "Some caption words have no usable display interval. Export as Source file without burned captions "
             "to retain the separate subtitles.";
    case Kind::captionTextDoesNotFit:
      return "Caption text is too large to fit the frame. Shorten the caption correction or choose a smaller "
             "style.";
    case Kind::exportSessionUnavailable: return "Could not create the caption render context.";
    case Kind::ffmpegUnavailable: return "ffmpeg is required to burn captions but could not be located.";
    case Kind::ffmpegMissingFilters:
      return "The available ffmpeg lacks the subtitles/overlay filters required to burn captions.";
  }
  // Reached only by a value outside the enumerators, which gives an empty text.
  return {};
}

}  // namespace dedava::CaptionBurner
