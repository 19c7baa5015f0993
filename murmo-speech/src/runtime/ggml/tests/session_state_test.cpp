// Session states: declaration, creation, reset, and runs that compute on a
// given state (a small streaming module adds its input into its state).
#include "runtime/ggml/session.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using ggml_runtime::BackendConfig;
using ggml_runtime::BackendManager;
using ggml_runtime::Module;
using ggml_runtime::Session;
using ggml_runtime::SessionState;
using ggml_runtime::TensorBag;
using ggml_runtime::TensorContainer;
using speech_test::thrown_message;

constexpr std::int64_t kShape[3] = {4, 2, 3};
constexpr std::size_t kCount = 4 * 2 * 3;

// Keeps a running sum of its inputs in the 3-D state "acc" and returns it;
// also declares a 1-D and a 2-D state it does not use.
class AccumulatorModule : public Module {
 public:
  // This only declares; storage comes with Session::create_state(). The order of the calls fixes
  // the indices in state_declarations(): acc is 0, flags is 1 and history is 2.
  void define_tensors(Session* session) override {
    session->declare_state_tensor("acc", GGML_TYPE_F32, kShape[0], kShape[1], kShape[2]);
    session->declare_state_tensor("flags", GGML_TYPE_I32, 5);
    session->declare_state_tensor("history", GGML_TYPE_F16, 3, 2);
  }
  TensorBag build_graph(Session* session, TensorBag inputs, TensorContainer* graph) override {
    const auto x = inputs.at(0);
    ggml_context* context = graph->context_for(x.buft).first;
    // This is the session's template tensor, not the memory of a particular state. Because the
    // graph refers to the template, one graph can run on whichever state is passed to
    // Session::run().
    ggml_tensor* state = session->state_tensor("acc").tensor;
    ggml_tensor* sum = ggml_add(context, state, x.tensor);
    TensorBag outputs;
    outputs.push(sum, x.buft);
    // The copy is pushed as a second output because the sum doesn't depend on it. Left out,
    // nothing would tie the write-back to the graph, and the state would keep its old value.
    outputs.push(ggml_cpy(context, sum, state), x.buft);
    return outputs;
  }
  void set_data(Session*) override {}
};

std::vector<float> state_values(const SessionState& state) {
  // Prefilled with -1 so that a read which wrote nothing can't pass for a zeroed state.
  std::vector<float> values(kCount, -1.0f);
  ggml_backend_tensor_get(state.tensor("acc").tensor, values.data(), 0, kCount * sizeof(float));
  return values;
}

std::vector<float> times(float factor, const std::vector<float>& values) {
  std::vector<float> scaled = values;
  for (float& value : scaled) value *= factor;
  return scaled;
}

class SessionStateTest : public ::testing::Test {
 protected:
  // Returns output 0, the sum after this step. A null state is allowed and leaves the choice to
  // the state bound to the session, if there is one.
  std::vector<float> run(SessionState* state) {
    return speech_test::run_first_output(session, {speech_test::uploaded("x", x.data(), {kShape[0], kShape[1], kShape[2]})}, state).values;
  }

  BackendManager manager{BackendConfig{}};
  AccumulatorModule module;
  // The session is given the addresses of the manager and the module, so it is declared after both
  // and destroyed before them. No loader is needed, as the module has no weights.
  Session session{&manager, &module, nullptr};
  const std::vector<float> x = speech_test::wave(kCount, 1.0f, 0.3f);
};

TEST_F(SessionStateTest, DeclaredStatesAreCreatedWithTheirShapesZeroFilled) {
  // The declarations are made during setup, so there is nothing to create a state from before it.
  // The refused call leaves the session usable, and setup() then succeeds on the same object.
  EXPECT_EQ(thrown_message<std::logic_error>([&] { session.create_state(); }), "Session::create_state called before Session::setup");
  session.setup();
  ASSERT_EQ(session.state_declarations().size(), 3u);
  EXPECT_EQ(session.state_declarations()[0].rank, 3);
  EXPECT_EQ(session.state_declarations()[1].rank, 1);
  EXPECT_EQ(session.state_declarations()[2].ne[2], 1);
  SessionState state = session.create_state();
  ASSERT_TRUE(state.is_valid());
  const ggml_tensor* acc = state.tensor("acc").tensor;
  EXPECT_EQ(ggml_n_dims(acc), 3);
  for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(acc->ne[axis], kShape[axis]);
  EXPECT_EQ(state_values(state), std::vector<float>(kCount, 0.0f));
  EXPECT_EQ(state.tensor("flags").tensor->type, GGML_TYPE_I32);
  EXPECT_EQ(ggml_n_dims(state.tensor("history").tensor), 2);
  // The template graphs refer to has no storage of its own.
  EXPECT_EQ(session.state_tensor("acc").tensor->data, nullptr);
}

TEST_F(SessionStateTest, ARunWithAStateAccumulatesIntoThatStateOnly) {
  session.setup();
  SessionState first = session.create_state();
  // Both states exist before the first run, so a run that wrote into the wrong one would show in
  // the other's values.
  SessionState second = session.create_state();
  EXPECT_EQ(run(&first), x);
  EXPECT_EQ(run(&first), times(2.0f, x));
  EXPECT_EQ(state_values(first), times(2.0f, x));
  EXPECT_EQ(state_values(second), std::vector<float>(kCount, 0.0f));
  EXPECT_EQ(run(&second), x);
  // Exact comparison holds for floats here: 2x is exact, and both 2x + x and 3 * x round the same
  // true value 3x once.
  EXPECT_EQ(run(&first), times(3.0f, x));
  EXPECT_EQ(state_values(second), x);
  // One graph serves every state.
  EXPECT_EQ(session.graph_builds(), 1u);
  // Between runs the templates point at no state.
  EXPECT_EQ(session.state_tensor("acc").tensor->data, nullptr);

  // Resetting zeroes the first state in place, and its handle stays usable. The second must still
  // hold x afterwards.
  session.reset_session_state(first);
  EXPECT_EQ(state_values(first), std::vector<float>(kCount, 0.0f));
  EXPECT_EQ(run(&first), x);
  EXPECT_EQ(state_values(second), x);
}

TEST_F(SessionStateTest, AnInvalidHandleIsRefused) {
  session.setup();
  SessionState empty;
  EXPECT_FALSE(empty.is_valid());
  EXPECT_EQ(thrown_message<std::invalid_argument>([&] { session.reset_session_state(empty); }),
            "Session::reset_session_state: invalid handle");
  EXPECT_EQ(thrown_message<std::invalid_argument>([&] { run(&empty); }), "Session::run: invalid state handle");
  // Nothing has been bound yet, so a null state has no fallback. Without this error the graph
  // would run on a template that has no storage.
  EXPECT_EQ(thrown_message<std::invalid_argument>([&] { run(nullptr); }),
            "Session::run: the graph keeps state but no state was given or bound");
  SessionState moved = session.create_state();
  SessionState target = std::move(moved);
  EXPECT_FALSE(moved.is_valid());  // NOLINT(bugprone-use-after-move): a moved-from state is an invalid handle
  EXPECT_EQ(run(&target), x);
  // A state bound beforehand serves runs that pass none.
  session.bind_state(&target);
  // The target already holds x from the run above, so adding x once more gives 2x.
  EXPECT_EQ(run(nullptr), times(2.0f, x));
  EXPECT_EQ(state_values(target), times(2.0f, x));
}

}  // namespace
