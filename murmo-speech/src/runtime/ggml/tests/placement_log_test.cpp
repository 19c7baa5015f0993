// With MURMO_SPEECH_LOG_PLACEMENT starting with '1' (set for this program by
// CMake), every declared tensor is logged with its type and buffer type.
#include "runtime/ggml/backend.h"
#include "runtime/ggml/logging.h"
#include "runtime/ggml/tensor_container.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

TEST(PlacementLogTest, EveryDeclaredTensorIsLoggedWithTypeAndBufferType) {
  // The switch comes from the environment. Started by hand without it, the program stops here with
  // a hint instead of failing later on a line count of zero.
  ASSERT_TRUE(ggml_runtime::runtime_switches().log_placement)
      << "this program expects MURMO_SPEECH_LOG_PLACEMENT=1x in its environment (set by CTest)";
  ggml_runtime::BackendManager manager{ggml_runtime::BackendConfig{}};
  // Capturing starts after the manager exists, so its own messages can't disturb the count of two
  // lines.
  speech_test::LogCapture log;
  ggml_runtime::TensorContainer container(manager.buffer_types(), {});
  container.new_tensor_2d("enc.weight", GGML_TYPE_F16, 8, 4);
  container.new_tensor_1d("enc.bias", GGML_TYPE_F32, 4);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  // The ten letters of enc.weight plus 38 spaces fill a 48-character column. The source line
  // number is left open, so edits to tensor_container don't break the match.
  const std::regex weight(R"(src/runtime/ggml/tensor_container:[0-9]+:<m_create_tensor> placement: enc\.weight {38} type=f16     -> CPU\n)");
  EXPECT_TRUE(std::regex_match(lines[0].second, weight)) << lines[0].second;
  EXPECT_EQ(lines[0].first, GGML_LOG_LEVEL_INFO);
  EXPECT_NE(lines[1].second.find("placement: enc.bias"), std::string::npos);
}

}  // namespace
