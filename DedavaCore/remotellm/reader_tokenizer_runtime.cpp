/*
 * Finds Node.js and the two tokenizer modules, and turns the outcome into the token counter of the
 * remote backend. The search yields either a runtime or a sentence for the user, and that variant
 * reaches the factory inside its sources. There a sentence becomes both the reason of an
 * unavailable counter and the start-up problem, while an injected counter bypasses the runtime
 * altogether.
 */
#include "remotellm/reader_tokenizer_runtime.h"

#include "foundation/locations.h"
#include "foundation/process.h"
#include "modelinstall/pinned_model.h"
#include "remotellm/reader_tokenizer.h"

namespace dedava {

namespace fs = std::filesystem;

namespace {

// Supplies the full stop itself, so the text put before it must come without one.
constexpr const char* kReinstall = ". Reinstall the app.";

std::string missingRuntime(const std::string& what) {
  return "OpenRouter mode counts each request with the app's tokenizer runtime (Node.js and its tokenizer modules), "
         "which is missing: " +
         what + kReinstall;
}

// The counting script requires these same two paths, so a change here has to be made there too.
// With the error_code overloads, a folder that can't be read counts as lacking the modules instead
// of throwing.
bool hasModules(const fs::path& folder) {
  std::error_code error;
  return fs::is_regular_file(folder / "@huggingface" / "tokenizers" / "dist" / "tokenizers.cjs", error) &&
         fs::is_regular_file(folder / "@huggingface" / "jinja" / "dist" / "index.cjs", error);
}

}  // namespace

fs::path ReaderTokenizerRuntime::standardModuleDirectory() {
  return Locations::setUpCache() / "reader-tokenizer" / "node_modules";
}

std::variant<ReaderTokenizerRuntime, std::string> ReaderTokenizerRuntime::find(
    const std::optional<fs::path>& node, const std::optional<fs::path>& moduleDirectory) {
  // A given program that isn't found ends the search; plain "node" is not tried in its place.
  std::optional<fs::path> program = node ? findExecutable(node->string()) : findExecutable("node");
  if (!program) {
    return missingRuntime(node ? "no Node.js program at " + node->string() : "no Node.js program (node) on PATH");
  }
  const fs::path modules = moduleDirectory.value_or(standardModuleDirectory());
  if (!hasModules(modules)) return missingRuntime("the tokenizer modules are not in " + modules.string());
  return ReaderTokenizerRuntime{*program, modules};
}

ReaderTokenCounterChoice makeReaderTokenCounter(const ReaderTokenCounterSources& sources) {
  if (sources.override) return {sources.override, std::nullopt};
  if (const auto* reason = std::get_if<std::string>(&sources.runtime)) {
    return {std::make_shared<UnavailableReaderTokenCounter>(*reason), *reason};
  }
  const auto& runtime = std::get<ReaderTokenizerRuntime>(sources.runtime);
  // Built only to learn which folder the pack belongs in; no install is started here.
  const auto installer =
      ReaderTokenizer::bootstrap(sources.readerTokenizerRoot, LLMModelBootstrap::PinnedModel::huggingFace);
  NodeReaderTokenCounter::Settings settings{
      .node = runtime.node,
      .tokenizerDirectory = installer->destinationURL(),
      .moduleDirectory = runtime.moduleDirectory,
      .pack = sources.pack,
      .logFile = sources.logFile,
      .replyTimeoutSeconds = NodeReaderTokenCounter::defaultReplyTimeoutSeconds,
  };
  return {std::make_shared<NodeReaderTokenCounter>(std::move(settings)), std::nullopt};
}

}  // namespace dedava
