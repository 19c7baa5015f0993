// Developer diagnostics of the session: memory lines of new graphs, the
// schedule capture and the schedule report.
#include "runtime/ggml/logging.h"
#include "runtime/ggml/session.h"
#include "runtime/ggml/session_internal.h"

#include <ggml-backend.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <ostream>

namespace ggml_runtime {

namespace {

// Turns graphs the session has built into text for a developer. report_cache_entry and log_largest
// write a graph's memory figures to standard error, while capture_schedule copies the operation,
// name and backend of its nodes into the cache entry as strings. dump_schedule later collects
// those strings from the cached graphs into one flat list and passes it to the three write_
// helpers. Capturing has to happen while the scheduler still holds its placement of the graph;
// dumping needs only the copies.
constexpr std::size_t kLargestTensors = 12;
constexpr std::size_t kSampleNodes = 20;

std::string padded(const std::string& text, std::size_t width) {
  // Text at or above the width comes back uncut, which also keeps the unsigned subtraction from
  // wrapping.
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

void write_backend_summary(std::ostream& stream, const std::vector<const Session::ScheduledNode*>& records) {
  std::vector<std::pair<std::string, std::size_t>> backends;  // in order of first appearance
  std::size_t widest = 0;
  for (const Session::ScheduledNode* record : records) {
    // A linear search over a vector keeps the backends in order of first appearance, which a map
    // would lose.
    auto found = std::find_if(backends.begin(), backends.end(), [&](const auto& entry) { return entry.first == record->backend; });
    if (found == backends.end()) {
      backends.emplace_back(record->backend, 0);
      found = backends.end() - 1;
    }
    ++found->second;
    widest = std::max(widest, record->backend.size());
  }
  stream << "backend summary:\n";
  // The extra column is for the colon: with a widest name of 7 characters, "CPU:" is filled up to
  // 8.
  for (const auto& [name, count] : backends) stream << "  " << padded(name + ":", widest + 1) << " " << count << " nodes\n";
}

void write_sample(std::ostream& stream, const std::vector<const Session::ScheduledNode*>& records) {
  // Column widths are measured over the shown nodes only, so a long name further down the list
  // does not widen the sample.
  const std::size_t shown = std::min(kSampleNodes, records.size());
  std::size_t op_width = 0;
  std::size_t name_width = 0;
  for (std::size_t index = 0; index < shown; ++index) {
    op_width = std::max(op_width, records[index]->op.size());
    name_width = std::max(name_width, records[index]->tensor.size());
  }
  stream << "sample (first " << shown << " of " << records.size() << " nodes):\n";
  for (std::size_t index = 0; index < shown; ++index) {
    const Session::ScheduledNode& record = *records[index];
    stream << "  " << padded(record.op, op_width) << "  " << padded(record.tensor, name_width) << "  -> " << record.backend << "\n";
  }
}

void write_fallback(std::ostream& stream, const std::vector<const Session::ScheduledNode*>& records) {
  // all_of is also true for an empty list; dump_schedule returns before this call when it has no
  // records.
  const bool cpu_only = std::all_of(records.begin(), records.end(), [](const auto* record) { return record->backend == "CPU"; });
  if (cpu_only) {
    stream << "CPU-only run (no GPU backend to fall back from) ✓\n\n";
    return;
  }
  std::map<std::string, std::pair<std::size_t, std::string>> on_cpu;  // op -> (count, first tensor name)
  for (const Session::ScheduledNode* record : records) {
    if (record->backend != "CPU") continue;
    // try_emplace leaves an existing entry alone, so the name stays that of the first node seen
    // while the count grows: three CPU nodes of one operation give x3 and the first node's name.
    auto [entry, inserted] = on_cpu.try_emplace(record->op, 0, record->tensor);
    ++entry->second.first;
  }
  if (on_cpu.empty()) {
    stream << "CPU-fallback ops (none) ✓\n\n";
    return;
  }
  stream << "CPU-fallback ops ✗:\n";
  for (const auto& [op, seen] : on_cpu) {
    stream << "  " << op << "  x" << seen.first;
    if (!seen.second.empty()) stream << "  (e.g. " << seen.second << ")";
    stream << "\n";
  }
  stream << "\n";
}

}  // namespace

namespace session_detail {

const char* first_output_name(const GraphCacheEntry& entry) {
  // The name returned below points into the tensor itself, so it is valid only as long as the
  // entry's container.
  if (entry.outputs.tensors.empty() || entry.outputs.tensors.front().tensor == nullptr) return "?";
  return ggml_get_name(entry.outputs.tensors.front().tensor);
}

}  // namespace session_detail

void TensorContainer::log_largest(std::size_t count) const {
  std::vector<std::pair<std::size_t, const ggml_tensor*>> sized;
  std::size_t total = 0;
  for (ggml_context* context : contexts) {
    for (const ggml_tensor* tensor = ggml_get_first_tensor(context); tensor != nullptr;
         tensor = ggml_get_next_tensor(context, const_cast<ggml_tensor*>(tensor))) {
      // A view counts with its full size although it shares its source's memory, so the total can
      // exceed what is really allocated.
      sized.emplace_back(ggml_nbytes(tensor), tensor);
      total += ggml_nbytes(tensor);
    }
  }
  std::stable_sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::fprintf(stderr, "[memstats]   %zu tensors, %.2f MB total; largest:\n", sized.size(), static_cast<double>(total) / session_detail::kMebibyte);
  for (std::size_t index = 0; index < std::min(count, sized.size()); ++index) {
    const ggml_tensor* tensor = sized[index].second;
    std::fprintf(stderr, "[memstats]     %8.2f MB  %-12s %-40s [%ld,%ld,%ld,%ld]\n",
                 static_cast<double>(sized[index].first) / session_detail::kMebibyte, ggml_op_name(tensor->op), tensor->name,
                 static_cast<long>(tensor->ne[0]), static_cast<long>(tensor->ne[1]), static_cast<long>(tensor->ne[2]),
                 static_cast<long>(tensor->ne[3]));
  }
}

void Session::report_cache_entry(const GraphCacheEntry& entry) const {
  // The + 1 counts the reported entry itself, so the number is right only when this is called
  // before the entry joins the cache.
  std::fprintf(stderr, "[memstats] cache-entry out=%-20s nodes=%d graph_meta=%.2f MB device_arenas=%.2f MB (entries now %zu)\n",
               session_detail::first_output_name(entry), entry.node_count,
               static_cast<double>(entry.graph_memory.size()) / session_detail::kMebibyte,
               static_cast<double>(entry.container->device_bytes()) / session_detail::kMebibyte, cache_.size() + 1);
  entry.container->log_largest(kLargestTensors);
}

void Session::capture_schedule(GraphCacheEntry& entry) {
  for (int index = 0; index < ggml_graph_n_nodes(entry.graph); ++index) {
    ggml_tensor* node = ggml_graph_node(entry.graph, index);
    ggml_backend_t backend = ggml_backend_sched_get_tensor_backend(sched_, node);
    // The strings are copied here because the scheduler forgets its assignments at the reset that
    // ends the run.
    entry.snapshot.push_back({ggml_op_name(node->op), ggml_get_name(node), backend != nullptr ? ggml_backend_name(backend) : "<unassigned>"});
  }
  if (!runtime_switches().memstats) return;
  for (ggml_backend_t backend : backends_) {
    const std::size_t size = ggml_backend_sched_get_buffer_size(sched_, backend);
    if (size == 0) continue;
    std::fprintf(stderr, "[memstats] sched-compute-buffer backend=%s size=%.2f MB\n", ggml_backend_name(backend),
                 static_cast<double>(size) / session_detail::kMebibyte);
  }
}

void Session::dump_schedule(std::ostream& stream, const std::string& title) const {
  // The mutex is not recursive: a caller that already holds it must not come here. Holding it also
  // keeps runs from dropping entries whose records are pointed at below.
  std::lock_guard<std::mutex> lock(manager_->mutex());
  stream << "== " << title << " ==\n";
  std::vector<const ScheduledNode*> records;
  std::size_t graphs = 0;
  // Keys come least recently used first, so the sample starts with the graph that has been idle
  // longest. at() relies on recency_ naming only keys that are in cache_.
  for (std::uint64_t key : recency_) {
    const GraphCacheEntry& entry = *cache_.at(key);
    if (entry.snapshot.empty()) continue;
    ++graphs;
    for (const ScheduledNode& record : entry.snapshot) records.push_back(&record);
  }
  if (graphs == 0) {
    stream << "  <no snapshot — call Session::run() first>\n\n";
    return;
  }
  stream << "cached graphs: " << graphs << "\n";
  write_backend_summary(stream, records);
  write_sample(stream, records);
  write_fallback(stream, records);
}

}  // namespace ggml_runtime
