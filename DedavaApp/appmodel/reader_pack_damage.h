// What this launch's integrity check found wrong with the local model pack:
// the damaged files (missing ones included) and the bytes a repair downloads
// again.
#pragma once

#include "modelinstall/pinned_model.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dedava {

struct ReaderPackDamage {
  std::vector<std::string> fileNames;  // pinned file names, in pack order
  std::int64_t bytes = 0;              // the sum of their pinned sizes

  // None when nothing is damaged.
  static std::optional<ReaderPackDamage> of(const std::vector<LLMModelBootstrap::PinnedModel>& damaged);

  // The sentence shown before a run, offering the repair.
  std::string message() const;
  // The refusal of a language-model lease over this damage.
  std::string leaseRefusal() const;

  bool operator==(const ReaderPackDamage&) const = default;
};

}  // namespace dedava
