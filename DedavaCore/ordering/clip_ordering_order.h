// Strongest-first ordering of a project's clips with the language model as
// the only judge: the whole set in one answer when it fits the reading
// budget, otherwise halves sorted recursively and merged a few excerpts at a
// time; three passes over three rotations combined by mean rank. Every
// answered comparison is checkpointed, so an interrupted ordering resumes,
// and an earlier complete order can seed a new run.
#pragma once

#include "llmserving/llama_completing.h"
#include "ordering/clip_ordering_comparison.h"
#include "ordering/clip_ordering_record.h"

#include <optional>
#include <vector>

namespace dedava::ClipOrdering {

// The clip ids strongest first. The checkpoint is adopted only when it
// belongs to these inputs and the client's current serving identity;
// onCheckpoint is called with the checkpoint in use at the start of a run of
// two or more clips and after every newly answered comparison, and the
// ordering waits for it. Throws OrderingError, the client's errors,
// onCheckpoint's errors and CancelledError.
std::vector<Uuid> order(const TaskContext& task, const std::vector<Input>& inputs, LlamaCompleting& client,
                        const std::optional<Checkpoint>& checkpoint, const CheckpointSaver& onCheckpoint);

}  // namespace dedava::ClipOrdering
