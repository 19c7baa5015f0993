// The speech helper's command line: "serve" and its options, and the
// per-launch key from the environment. Refusals throw UsageError with a
// message that says what was wrong and what to do.
#pragma once

#include "asr/recognizer.h"

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmo_speech::server {

inline constexpr const char* kApiKeyVariable = "MURMO_SPEECH_API_KEY";

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HelperOptions {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string api_key;
  int read_timeout_seconds = 3600;
  int write_timeout_seconds = 3600;
  asr::RecognizerConfig recognizer;  // encoder_path set; ctc_path filled in at load time
};

// arguments: the program's arguments after its name; environment: the
// variables the key is read from.
HelperOptions parse_helper_options(const std::vector<std::string>& arguments,
                                   const std::map<std::string, std::string>& environment);

}  // namespace murmo_speech::server
