// The preview media of one recording as the session shows it: the copy to
// play, a copy being made (with its progress and label), a failure sentence
// for the user, a check under way, or the recording playing as it is. And
// the report of one recording's preview for developers' tools.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dedava::dezuza {

struct DezuzaPreviewMediaState {
  enum class Kind { ready, building, failed, checking, original };

  Kind kind = Kind::checking;
  std::filesystem::path copy;      // ready: the preview copy to play
  std::optional<double> fraction;  // building: none until there is a measure
  std::string label;               // building: shown to the user
  std::string message;             // failed: a full sentence

  static DezuzaPreviewMediaState ready(std::filesystem::path copy) {
    return {Kind::ready, std::move(copy), {}, {}, {}};
  }
  static DezuzaPreviewMediaState building(std::optional<double> fraction, std::string label) {
    return {Kind::building, {}, fraction, std::move(label), {}};
  }
  static DezuzaPreviewMediaState failed(std::string message) { return {Kind::failed, {}, {}, {}, std::move(message)}; }
  static DezuzaPreviewMediaState checking() { return {}; }
  static DezuzaPreviewMediaState original() { return {Kind::original, {}, {}, {}, {}}; }

  // "ready", "building", "failed", "checking" or "original".
  std::string_view name() const {
    switch (kind) {
      case Kind::ready: return "ready";
      case Kind::building: return "building";
      case Kind::failed: return "failed";
      case Kind::checking: return "checking";
      case Kind::original: return "original";
    }
    return "checking";
  }
  bool operator==(const DezuzaPreviewMediaState&) const = default;
};

struct DezuzaPreviewReport {
  std::filesystem::path source;  // as the project stores it
  std::string state;             // a state's name; "checking" also when it has none
  std::optional<std::filesystem::path> playbackFile;
  std::optional<std::string> message;  // the building label or the failure sentence
  bool operator==(const DezuzaPreviewReport&) const = default;
};

}  // namespace dedava::dezuza
