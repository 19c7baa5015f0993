// The recognizer library's text postprocessor: what every recognized text and
// its word timings pass through before they reach the caller. It normalises
// whitespace (runs of whitespace become one space, both ends trimmed) and
// keeps no state per call, so one instance serves several threads at once.
#pragma once

#include "asr/recognizer.h"

#include <string>
#include <string_view>
#include <vector>

namespace ggml_runtime {
class BackendManager;
}

namespace murmo_speech::asr::postproc {

class Postprocessor {
 public:
  // The manager (may be null) and batching settings are for postprocessing
  // steps that run models; whitespace normalising uses neither. concurrent
  // tells that apply will be called from several threads.
  Postprocessor(const PostprocConfig& config, ggml_runtime::BackendManager* manager, bool concurrent,
                const BatchingConfig& batching);

  // The postprocessed text. When timings are given, each word is trimmed the
  // same way and words left empty are dropped. Never changes a time.
  std::string apply(std::string_view text, const AsrRequestOptions& options, std::vector<WordTiming>* timings,
                    const std::string& language) const;

 private:
  PostprocConfig config_;
  BatchingConfig batching_;
  bool concurrent_;
};

}  // namespace murmo_speech::asr::postproc
