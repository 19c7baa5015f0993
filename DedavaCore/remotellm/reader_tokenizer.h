// The pinned tokenizer pack of the remote model: where it is installed, the
// installer that makes it present, and the check of an installed folder
// against its pins that runs before every start of the token counter's child.
#pragma once

#include "modelinstall/pinned_model.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dedava {

struct ReaderTokenizer {
  ReaderTokenizer() = delete;

  // The launch setting whose folder replaces the pack's default install folder.
  static constexpr std::string_view installDirectoryEnvironmentKey = "DEDAVA_READER_TOKENIZER_ROOT";

  // The installer of the pinned tokenizer pack into the given folder (the
  // model install folder when none), downloading from `host`. Starts nothing.
  static std::unique_ptr<LLMPackBootstrap> bootstrap(const std::optional<std::filesystem::path>& installDirectory,
                                    std::string_view host);

  // Compares each pinned file of the pack folder with its size and SHA-256,
  // in the pack's order, and throws OpenRouterError::counterUnavailable for
  // the first that is missing, unreadable or different. Files that are not
  // pinned are ignored; nothing on disk is changed.
  static void verify(const std::filesystem::path& directory, const LLMPackBootstrap::PinnedPack& pack);
};

}  // namespace dedava
