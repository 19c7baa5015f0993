// What this launch's integrity check found wrong with the local model pack:
// the damaged files (missing ones included) and the bytes a repair downloads
// again, or that the check itself stopped, so the pack is not known to be
// intact.
#pragma once

#include "modelinstall/pinned_model.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dedava {

// The outcome of one check: the damaged files, or why the pack was not checked.
struct ReaderPackCheckOutcome {
  std::vector<LLMModelBootstrap::PinnedModel> damaged;
  std::optional<std::string> notChecked;  // the error that stopped the check
};

struct ReaderPackDamage {
  std::vector<std::string> fileNames;  // pinned file names, in pack order
  std::int64_t bytes = 0;              // the sum of their pinned sizes
  std::optional<std::string> notChecked{};  // why the pack was not checked (then no file is named)

  // None when the pack was checked and nothing is damaged.
  static std::optional<ReaderPackDamage> of(const ReaderPackCheckOutcome& outcome);

  // The sentence shown before a run, offering the repair.
  std::string message() const;
  // The refusal of a language-model lease over this damage.
  std::string leaseRefusal() const;

  bool operator==(const ReaderPackDamage&) const = default;
};

}  // namespace dedava
