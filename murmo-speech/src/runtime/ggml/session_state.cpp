// Session states: declared state tensors, their templates in graphs, state
// objects and their binding before a run.
#include "runtime/ggml/session.h"

#include "runtime/ggml/session_internal.h"

#include <ggml-backend.h>

#include <mutex>
#include <stdexcept>
#include <unordered_set>

namespace ggml_runtime {

namespace {

// Follows the view_src chain, starting with the tensor itself, so a template, a view of it and a
// view of such a view all count. Null gives false, which lets find_state_views pass the empty
// source slots of a node without a check.
bool reaches(const ggml_tensor* tensor, const std::unordered_set<const ggml_tensor*>& templates) {
  for (; tensor != nullptr; tensor = tensor->view_src) {
    if (templates.count(tensor) != 0) return true;
  }
  return false;
}

// Goes through the backend because the storage may lie in device memory, where a plain memset
// could not reach. The container must have been allocated first.
void zero_fill(const TensorContainer& container) {
  for (const auto& [name, entry] : container.registered()) ggml_backend_tensor_memset(entry.tensor, 0, 0, ggml_nbytes(entry.tensor));
}

}  // namespace

ggml_bf_tensor SessionState::tensor(const std::string& name) const {
  if (!container) throw std::invalid_argument("SessionState: invalid handle");
  return container->get(name);
}

ggml_bf_tensor Session::add_state_declaration(StateDeclaration declaration) {
  // Declarations are taken during setup alone, since create_state replays the list and every state
  // must have the same tensors as the templates.
  if (!in_setup_ || !state_templates_) throw std::logic_error("declare_state_tensor must be called during Session::setup");
  const auto type = static_cast<ggml_type>(declaration.type);
  const std::int64_t* ne = declaration.ne;
  ggml_bf_tensor placed;
  switch (declaration.rank) {
    case 1: placed = state_templates_->new_tensor_1d(declaration.name, type, ne[0]); break;
    case 2: placed = state_templates_->new_tensor_2d(declaration.name, type, ne[0], ne[1]); break;
    default: placed = state_templates_->new_tensor_3d(declaration.name, type, ne[0], ne[1], ne[2]); break;
  }
  // Comes last for two reasons: ne points into declaration, which is moved from here, and a
  // duplicate name throws in the calls above, so the list holds no entry without a template.
  state_declarations_.push_back(std::move(declaration));
  return placed;
}

ggml_bf_tensor Session::declare_state_tensor(const std::string& name, ggml_type type, std::int64_t ne0) {
  return add_state_declaration({name, type, 1, {ne0, 1, 1, 1}});
}

ggml_bf_tensor Session::declare_state_tensor(const std::string& name, ggml_type type, std::int64_t ne0, std::int64_t ne1) {
  return add_state_declaration({name, type, 2, {ne0, ne1, 1, 1}});
}

ggml_bf_tensor Session::declare_state_tensor(const std::string& name, ggml_type type, std::int64_t ne0, std::int64_t ne1,
                                             std::int64_t ne2) {
  return add_state_declaration({name, type, 3, {ne0, ne1, ne2, 1}});
}

// Returns the shared template, not the storage of a particular state. Its data is null until
// bind_state points it at one.
ggml_bf_tensor Session::state_tensor(const std::string& name) const {
  if (!state_templates_) throw std::logic_error("Session::state_tensor called before Session::setup");
  return state_templates_->get(name);
}

SessionState Session::create_state() {
  std::lock_guard<std::mutex> lock(manager_->mutex());
  if (!model_) throw std::logic_error("Session::create_state called before Session::setup");
  SessionState state;
  // Default options mean no graph mode and no pool, and no loader is set, so each state gets
  // ordinary buffers of its own.
  state.container = std::make_unique<TensorContainer>(buft_list_, TensorContainer::Options{});
  for (const StateDeclaration& declaration : state_declarations_) {
    const auto type = static_cast<ggml_type>(declaration.type);
    const std::int64_t* ne = declaration.ne;
    switch (declaration.rank) {
      case 1: state.container->new_tensor_1d(declaration.name, type, ne[0]); break;
      case 2: state.container->new_tensor_2d(declaration.name, type, ne[0], ne[1]); break;
      case 3: state.container->new_tensor_3d(declaration.name, type, ne[0], ne[1], ne[2]); break;
      default: throw std::runtime_error("SessionState: unsupported state tensor rank");
    }
  }
  // The registered tensors are duplicates in other contexts, so the declaration context can go at
  // once. Otherwise every state would keep that arena, 64 MiB by default.
  state.container->free_meta_context();
  state.container->allocate();
  // New backend memory has no defined contents; this gives a new state the same zeros that
  // reset_session_state writes.
  zero_fill(*state.container);
  return state;
}

void Session::reset_session_state(SessionState& state) {
  if (!state.is_valid()) throw std::invalid_argument("Session::reset_session_state: invalid handle");
  std::lock_guard<std::mutex> lock(manager_->mutex());
  zero_fill(*state.container);
}

// Lends the state's memory to the templates by copying pointers, not contents, so whatever a graph
// writes through a template lands in the state. A null state leaves the templates as they are.
void Session::bind_state(SessionState* state) {
  if (state == nullptr) return;
  if (!state->is_valid()) throw std::invalid_argument("Session::bind_state: invalid handle");
  for (const StateDeclaration& declaration : state_declarations_) {
    ggml_tensor* target = state_templates_->get(declaration.name).tensor;
    const ggml_tensor* storage = state->container->get(declaration.name).tensor;
    // Matching names are not enough: the graph was built for the template's type and shape and
    // would misread any other storage.
    if (storage->type != target->type || !ggml_are_same_shape(storage, target)) {
      throw std::runtime_error("Session::bind_state: state tensor " + declaration.name + " does not match its declaration");
    }
    target->buffer = storage->buffer;
    target->data = storage->data;
  }
}

// A session that was set up without declarations counts as bound, because no template lacks data;
// before setup the answer is false.
bool Session::state_bound() const {
  if (!state_templates_) return false;
  for (const auto& [name, entry] : state_templates_->registered()) {
    if (entry.tensor->data == nullptr) return false;
  }
  return true;
}

// Templates point at no state between runs, so a state that goes away
// leaves nothing behind that a later run could compute on.
void Session::unbind_state() {
  if (!state_templates_) return;
  for (const auto& [name, entry] : state_templates_->registered()) {
    entry.tensor->buffer = nullptr;
    entry.tensor->data = nullptr;
  }
}

// Records the graph's view nodes that lead back to a template. A ggml view carries its own data
// pointer, which bind_state does not touch when it sets the template's.
void Session::find_state_views(GraphCacheEntry& entry) const {
  entry.state_views.clear();
  entry.uses_state = false;
  if (!state_templates_ || state_templates_->registered().empty()) return;
  std::unordered_set<const ggml_tensor*> templates;
  for (const auto& [name, placed] : state_templates_->registered()) templates.insert(placed.tensor);
  for (int index = 0; index < ggml_graph_n_nodes(entry.graph); ++index) {
    ggml_tensor* node = ggml_graph_node(entry.graph, index);
    if (node->view_src != nullptr && reaches(node, templates)) entry.state_views.push_back(node);
    // An operation can read a template directly without being a view, so the sources are checked
    // as well as the node.
    for (const ggml_tensor* source : node->src) entry.uses_state |= reaches(source, templates);
  }
  entry.uses_state |= !entry.state_views.empty();
}

}  // namespace ggml_runtime
