/*
 * Turns a set of clips into one order by running several passes over rotated lists and combining
 * them with meanRank. Run::fits steers each pass: a list that fits goes to compare whole, a longer
 * one is halved by sort and joined again by merge, which asks about small windows. When the
 * checkpoint carries a usable seed order, orderOnce can reuse it and place only the new or changed
 * clips. Answers reach the checkpoint through the Progress that the passes share.
 */
#include "ordering/clip_ordering_order.h"

#include "foundation/unicode_text.h"
#include "ordering/clip_ordering_digests.h"
#include "ordering/clip_ordering_prompts.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace dedava::ClipOrdering {

namespace {

// The most excerpts taken from each side for one merge question, so at most eight in all.
constexpr std::size_t kMergeWindow = 4;

// What one pass needs in order to ask questions. It holds references, so it must not outlive the
// arguments of order or its Progress.
struct Run {
  const TaskContext& task;
  LlamaCompleting& client;
  Progress& progress;
  int pass;

  bool fits(const std::vector<Input>& list, std::optional<std::size_t> split) const;
  std::vector<Input> sort(const std::vector<Input>& list, const std::string& label) const;
  std::vector<Input> merge(const std::vector<Input>& a, const std::vector<Input>& b, const std::string& label) const;
  std::vector<Uuid> orderOnce(const std::vector<Input>& canonical, const Checkpoint& state) const;
};

std::vector<Uuid> identities(const std::vector<Input>& list) {
  std::vector<Uuid> ids;
  for (const Input& input : list) ids.push_back(input.id);
  return ids;
}

bool Run::fits(const std::vector<Input>& list, std::optional<std::size_t> split) const {
  // Must describe the same request that drawOnce sends on a first draw; otherwise the size
  // measured here is not the size of the question asked.
  LlamaCompletionRequest request;
  request.messages = messages(list, split);
  request.maxTokens = completionAllowanceTokens;
  request.jsonSchema = responseSchema(list.size(), split);
  request.enableThinking = true;
  const LlamaExactPreflight preflight = client.exactPreflight(task, request);
  // The smaller of the two limits counts. With a target of 28000, a server that allows 12000 input
  // tokens limits the list to 12000, and one that allows 40000 still leaves it at 28000.
  return preflight.allowedInputTokens() > 0 &&
         preflight.count().inputTokens <= std::min(preflight.allowedInputTokens(), targetInputTokens);
}

std::vector<Input> Run::sort(const std::vector<Input>& list, const std::string& label) const {
  task.checkCancellation();
  if (list.size() < 2) return list;
  if (fits(list, std::nullopt)) return compare(task, list, std::nullopt, client, label, progress, pass);
  // Halving two clips would only lead to a merge question holding the same two excerpts, so there
  // is nothing smaller left to try.
  if (list.size() == 2) throw OrderingError::cannotCompareWithinBudget();
  // Five clips split into 2 and 3. Lists that get here have at least three, so both halves are
  // nonempty and the recursion ends.
  const auto half = static_cast<std::ptrdiff_t>(list.size() / 2);
  const std::vector<Input> left = sort({list.begin(), list.begin() + half}, label + ".a");
  const std::vector<Input> right = sort({list.begin() + half, list.end()}, label + ".b");
  return merge(left, right, label + ".merge");
}

std::vector<Input> Run::merge(const std::vector<Input>& a, const std::vector<Input>& b,
                              const std::string& label) const {
  std::vector<Input> result;
  std::size_t i = 0;
  std::size_t j = 0;
  for (std::size_t window = 0; i < a.size() && j < b.size(); ++window) {
    task.checkCancellation();
    std::size_t wa = std::min(a.size() - i, kMergeWindow);
    std::size_t wb = std::min(b.size() - j, kMergeWindow);
    std::vector<Input> group;
    // Shrinks the window until the question fits, dropping an excerpt from the larger side and
    // from a on a tie: 4+4, 3+4, 3+3, 2+3, 2+2, 1+2, 1+1. Neither side reaches 0, and if 1+1 is
    // still too long the merge gives up.
    for (;;) {
      group.assign(a.begin() + static_cast<std::ptrdiff_t>(i), a.begin() + static_cast<std::ptrdiff_t>(i + wa));
      group.insert(group.end(), b.begin() + static_cast<std::ptrdiff_t>(j),
                   b.begin() + static_cast<std::ptrdiff_t>(j + wb));
      if (fits(group, wa)) break;
      if (wa <= 1 && wb <= 1) throw OrderingError::cannotCompareWithinBudget();
      if (wa >= 2 && wa >= wb) {
        --wa;
      } else {
        --wb;
      }
    }
    const std::vector<Input> merged = compare(task, group, wa, client, label + "." + std::to_string(window), progress, pass);
    std::set<std::string> fromA;
    for (std::size_t k = 0; k < wa; ++k) fromA.insert(group[k].id.text());
    std::size_t takenA = 0;
    std::size_t takenB = 0;
    // The answer counts only until one side of the window is used up, since what follows has not
    // been compared with that side's next excerpts. If four from each side come back as a0 a1 b0
    // a2 a3 b1 b2 b3, the first five are taken and b1 is asked about again beside a4. At least one
    // clip is taken per window, so the loop advances.
    for (const Input& input : merged) {
      result.push_back(input);
      (fromA.count(input.id.text()) != 0 ? takenA : takenB) += 1;
      if (takenA == wa || takenB == wb) break;
    }
    i += takenA;
    j += takenB;
  }
  // At most one of these two ranges still holds clips, and they are already in order.
  result.insert(result.end(), a.begin() + static_cast<std::ptrdiff_t>(i), a.end());
  result.insert(result.end(), b.begin() + static_cast<std::ptrdiff_t>(j), b.end());
  return result;
}

// The seed order restricted to clips unchanged since it was made, mapped to
// the presented inputs; empty when the seed cannot be used.
std::vector<Input> keptSeedClips(const std::vector<Input>& presented, const Checkpoint& state) {
  if (!state.seedInputDigests || state.seedOrder.empty()) return {};
  std::set<std::string> seen;
  for (const Uuid& id : state.seedOrder) {
    // A repeated id makes the whole seed unusable rather than dropping just the repeat.
    if (!seen.insert(id.text()).second) return {};
  }
  const auto current = clipInputDigests(presented);
  std::vector<Input> kept;
  for (const Uuid& id : state.seedOrder) {
    const auto stored = state.seedInputDigests->find(id.text());
    const auto now = current.find(id.text());
    // Clips that were removed or edited since are skipped; the rest keep their seed order.
    if (stored == state.seedInputDigests->end() || now == current.end() || stored->second != now->second) continue;
    // The search cannot fail: the id was found in current, which was built from presented.
    kept.push_back(*std::find_if(presented.begin(), presented.end(), [&](const Input& input) { return input.id == id; }));
  }
  return kept;
}

std::vector<Uuid> Run::orderOnce(const std::vector<Input>& canonical, const Checkpoint& state) const {
  // Each pass starts further along the list, so the same clip need not always come first. Seven
  // clips start at 0, 2 and 4. Two clips start at 0, 0 and 1; the pass number in the comparison
  // key keeps the two equal presentations apart.
  const std::size_t offset = static_cast<std::size_t>(pass) * canonical.size() / static_cast<std::size_t>(passes);
  std::vector<Input> presented(canonical.begin() + static_cast<std::ptrdiff_t>(offset), canonical.end());
  presented.insert(presented.end(), canonical.begin(), canonical.begin() + static_cast<std::ptrdiff_t>(offset));
  const std::vector<Input> kept = keptSeedClips(presented, state);
  if (kept.empty()) return identities(sort(presented, "order"));
  std::set<std::string> keptIds;
  for (const Input& input : kept) keptIds.insert(input.id.text());
  std::vector<Input> fresh;
  for (const Input& input : presented) {
    if (keptIds.count(input.id.text()) == 0) fresh.push_back(input);
  }
  // The seed covers every current clip, so this pass asks the model nothing.
  if (fresh.empty()) return identities(kept);
  // A question over the whole set takes precedence over merging, and the seed order then has no
  // influence on this pass.
  if (fits(presented, std::nullopt)) {
    return identities(compare(task, presented, std::nullopt, client, "order", progress, pass));
  }
  // Only the fresh clips are sorted; the merge weaves them in and leaves the kept clips in their
  // seed order among themselves.
  return identities(merge(kept, sort(fresh, "order.update.b"), "order.update.merge"));
}

// Speech made up only of whitespace counts as missing, and the finite check also refuses NaN
// times. The unique ids are what the id-keyed maps and sets of the ordering rely on.
void validate(const std::vector<Input>& inputs) {
  std::set<std::string> ids;
  for (const Input& input : inputs) {
    const bool valid = ids.insert(input.id.text()).second && !unicode_text::trimmedWhitespace(input.speech).empty() &&
                       std::isfinite(input.start) && std::isfinite(input.end) && input.start < input.end;
    if (!valid) throw OrderingError::invalidInput("duplicate identities, missing speech or invalid bounds");
  }
}

}  // namespace

std::vector<Uuid> order(const TaskContext& task, const std::vector<Input>& inputs, LlamaCompleting& client,
                        const std::optional<Checkpoint>& checkpoint, const CheckpointSaver& onCheckpoint) {
  validate(inputs);
  if (inputs.size() < 2) return identities(inputs);
  std::vector<Input> canonical = inputs;
  // Sorting by id makes the rotations independent of the order the caller supplies. A resumed run
  // therefore presents the same lists and finds its saved comparisons by key.
  std::sort(canonical.begin(), canonical.end(),
            [](const Input& a, const Input& b) { return a.id.text() < b.id.text(); });
  const std::string digest = inputDigest(canonical);
  const LLMServingIdentity identity = client.servingIdentity(task);
  const bool adopted = checkpoint && checkpoint->inputDigest == digest &&
                       checkpoint->servingIdentity.canonicalDigestFields() == identity.canonicalDigestFields();
  // A checkpoint that does not match is no error; the run simply starts from a new one.
  const Checkpoint chosen = adopted ? *checkpoint : Checkpoint::make(digest, identity);
  onCheckpoint(chosen);
  Progress progress(chosen, onCheckpoint);
  std::vector<std::vector<Uuid>> orders;
  for (int pass = 0; pass < passes; ++pass) {
    // Each pass gets the starting checkpoint, so all use the same seed. Answers recorded along the
    // way are found through progress, not through chosen.
    orders.push_back(Run{task, client, progress, pass}.orderOnce(canonical, chosen));
  }
  return meanRank(orders);
}

}  // namespace dedava::ClipOrdering
