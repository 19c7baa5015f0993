// Reads the named float weight tensors (graph initializers) of an ONNX model
// file. Only what a fixed network needs: no graph is interpreted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

struct OnnxTensor {
  std::vector<std::int64_t> dims;
  std::vector<float> values;  // row-major
};

class OnnxModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The 32-bit float initializers of the model's main graph by name. Throws
// OnnxModelError (naming the file) for a file that cannot be read or is not
// a well-formed model.
std::map<std::string, OnnxTensor> readOnnxInitializers(const std::filesystem::path& model);
std::map<std::string, OnnxTensor> parseOnnxInitializers(std::string_view bytes, const std::string& name);

}  // namespace dedava
