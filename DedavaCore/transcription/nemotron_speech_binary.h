// Finding the speech helper program "murmo-speech": a developer override in
// the environment, then the program's private helper folder
// (<program folder>/../libexec/zareve-veduri/), then the program's own folder.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

struct NemotronSpeechBinary {
  NemotronSpeechBinary() = delete;

  static constexpr std::string_view name = "murmo-speech";
  static constexpr std::string_view overrideVariable = "DEDAVA_SPEECH_BINARY";

  class Missing : public std::runtime_error {
   public:
    explicit Missing(std::vector<std::filesystem::path> searched);
    const std::vector<std::filesystem::path>& searched() const { return searched_; }

   private:
    std::vector<std::filesystem::path> searched_;
  };

  // Where the running program lives.
  struct Installation {
    std::optional<std::filesystem::path> mainExecutable;
    // This process's program (/proc/self/exe).
    static Installation current();
    // <program folder>/../libexec/zareve-veduri/<name>, when that file exists.
    std::optional<std::filesystem::path> auxiliaryExecutable(std::string_view executableName) const;
  };

  using Environment = std::map<std::string, std::string, std::less<>>;
  static Environment processEnvironment();

  // The first candidate that is an executable file. Throws Missing with every
  // candidate tried, in order.
  static std::filesystem::path resolve(const Environment& environment, const Installation& installation);
  static std::filesystem::path resolve();
};

}  // namespace dedava
