// What a llama-server answers, as the tests' stand-in servers serve it: the
// "/props" object, a chat completion and a slot table.
#pragma once

#include "foundation/json_codec.h"

#include <cstdint>
#include <optional>
#include <string>

namespace dedava::testing {

inline Json propsFor(const std::string& modelPath, const std::string& build = "b1-test", std::int64_t nCtx = 4096) {
  return Json{{"model_path", modelPath},
              {"build_info", build},
              {"chat_template", "{{ messages }}"},
              {"default_generation_settings", {{"n_ctx", nCtx}}}};
}

inline std::string completionAnswer(const std::string& content, std::optional<std::string> reasoning,
                                    const std::string& finish, std::optional<std::int64_t> promptTokens = 40) {
  Json message{{"role", "assistant"}, {"content", content}};
  if (reasoning) message["reasoning_content"] = *reasoning;
  Json usage{{"completion_tokens", 7}};
  if (promptTokens) usage["prompt_tokens"] = *promptTokens;
  return Json{{"choices", Json::array({Json{{"index", 0}, {"message", message}, {"finish_reason", finish}}})},
              {"usage", usage},
              {"model", "tiny.gguf"}}
      .dump();
}

// One idle slot listed with its task details.
inline constexpr const char* idleSlotTable =
    R"([{"id":0,"is_processing":false,"id_task":-1,"n_prompt_tokens_processed":0,"next_token":[{"n_decoded":0}]}])";

}  // namespace dedava::testing
