// One question put to the language model by the clip ordering (a whole-set
// order or a merge of two ordered groups), answered from the run's checkpoint
// when it was answered before, otherwise drawn from the model at most twice,
// checked against the run's serving identity and saved before the ordering
// goes on. Private to the ordering (and its tests).
#pragma once

#include "llmserving/llama_completing.h"
#include "ordering/clip_ordering_record.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dedava::ClipOrdering {

// Persists a checkpoint; may throw, which stops the ordering.
using CheckpointSaver = std::function<void(const Checkpoint&)>;

// The run's checkpoint and its save callback; its operations run one at a time.
class Progress {
 public:
  Progress(Checkpoint checkpoint, CheckpointSaver save);

  // SHA-256 of "comparison-v2|pass:P|<input digest>|<split or none>|<ids in presented order>".
  static std::string key(const std::vector<Input>& inputs, std::optional<std::size_t> split, int pass);
  // The saved answer arranged from the inputs, or none. Throws OrderingError
  // (invalidInput) for a saved answer that is not a permutation of them or
  // that reorders a group of a merge.
  std::optional<std::vector<Input>> restored(const std::vector<Input>& inputs, std::optional<std::size_t> split,
                                             int pass) const;
  // Refuses an answer given under another serving identity; otherwise saves
  // a copy of the checkpoint with the answer and adopts it once saved.
  void record(const std::vector<Input>& inputs, std::optional<std::size_t> split, int pass,
              const std::vector<Input>& answer, const LLMServingIdentity& answeredUnder);
  Checkpoint checkpoint() const;

 private:
  mutable std::mutex mutex_;
  Checkpoint checkpoint_;
  CheckpointSaver save_;
};

// The inputs in the answered order. Label names the comparison inside its
// pass for the journal ("order.a.merge.0").
std::vector<Input> compare(const TaskContext& task, const std::vector<Input>& inputs, std::optional<std::size_t> split,
                           LlamaCompleting& client, const std::string& label, Progress& progress, int pass);

// The first order sorted by the sum of each identity's positions over all
// orders; ties keep the first order. Throws OrderingError (invalidInput)
// unless the orders are permutations of one set.
std::vector<Uuid> meanRank(const std::vector<std::vector<Uuid>>& orders);

}  // namespace dedava::ClipOrdering
