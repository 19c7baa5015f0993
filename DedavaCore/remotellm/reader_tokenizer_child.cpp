#include "remotellm/reader_tokenizer_child.h"

#include "foundation/cancellation.h"
#include "foundation/format.h"
#include "foundation/held_folder.h"
#include "foundation/json_codec.h"
#include "foundation/locations.h"
#include "remotellm/openrouter_error.h"
#include "runtime/child_process_reaper.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace dedava {

namespace fs = std::filesystem;

namespace {

// Node.js runs this with the pack folder and the module folder as its two
// arguments. It renders the pack's chat template the way the model's own
// library does (trim_blocks and lstrip_blocks, the special tokens of
// tokenizer_config.json as variables, the generation prompt appended), encodes
// the text without adding special tokens, and answers one JSON line per
// request line: {"input_tokens": n} or {"error": "<name>: <message>"}.
constexpr const char* kCountingScript = R"js('use strict';
const fs = require('fs');
const path = require('path');
const readline = require('readline');
const describe = (e) => (e && e.name ? e.name : 'Error') + ': ' + (e && e.message !== undefined ? e.message : String(e));
const reply = (value) => { fs.writeSync(1, JSON.stringify(value) + '\n'); };
let tokenizer, template;
const specials = {};
try {
  const folder = process.argv[1];
  const modules = process.argv[2];
  const { Tokenizer } = require(path.join(modules, '@huggingface', 'tokenizers', 'dist', 'tokenizers.cjs'));
  const { Template } = require(path.join(modules, '@huggingface', 'jinja', 'dist', 'index.cjs'));
  const read = (name) => fs.readFileSync(path.join(folder, name), 'utf8');
  const config = JSON.parse(read('tokenizer_config.json'));
  tokenizer = new Tokenizer(JSON.parse(read('tokenizer.json')), config);
  template = new Template(read('chat_template.jinja'));
  for (const key of ['bos_token', 'eos_token', 'unk_token', 'sep_token', 'pad_token', 'cls_token', 'mask_token']) {
    const value = config[key];
    if (typeof value === 'string') specials[key] = value;
    else if (value && typeof value.content === 'string') specials[key] = value.content;
  }
} catch (e) {
  reply({ error: describe(e) });
  process.exit(1);
}
reply({ ready: true });
const count = (line) => {
  const request = JSON.parse(line);
  if (request === null || typeof request !== 'object' || !('messages' in request)) {
    throw new TypeError('the request has no messages');
  }
  const messages = request.messages;
  if (!Array.isArray(messages) || messages.length === 0 ||
      messages.some((m) => m === null || typeof m !== 'object' || (m.role !== 'system' && m.role !== 'user'))) {
    throw new RangeError('only system and user turns are counted');
  }
  const text = template.render({
    ...specials,
    messages,
    add_generation_prompt: true,
    enable_thinking: request.enable_thinking,
    reasoning_effort: request.reasoning_effort,
  });
  return tokenizer.encode(text, { add_special_tokens: false }).ids.length;
};
readline.createInterface({ input: process.stdin, crlfDelay: Infinity }).on('line', (line) => {
  try {
    reply({ input_tokens: count(line) });
  } catch (e) {
    reply({ error: describe(e) });
  }
});
)js";

OpenRouterError unavailable(std::string reason) { return OpenRouterError::counterUnavailable(std::move(reason)); }

// Makes the log's folder (private) and the log itself, empty: only ever a
// plain file of that folder, a link, a FIFO or a device in its place refused.
void prepareLog(const fs::path& logFile) {
  makePrivateDirectory(logFile.parent_path());
  try {
    ::close(HeldFolder::reach(logFile.parent_path())
                .openForWriting(logFile.filename().string(), O_WRONLY | O_CREAT | O_TRUNC));
  } catch (const DurableFileError& error) {
    throw unavailable("its log " + logFile.string() + " could not be opened: " + error.reason());
  }
}

}  // namespace

const char* ReaderTokenizerChild::countingScript() { return kCountingScript; }

ReaderTokenizerChild::ReaderTokenizerChild(Launch launch, const std::stop_token& stopToken)
    : launch_(std::move(launch)) {
  prepareLog(launch_.logFile);
  ProcessSpec spec;
  spec.executable = launch_.program.string();
  spec.arguments = launch_.arguments;
  spec.inheritEnvironment = false;
  spec.interactiveInput = true;
  spec.standardError = {OutputMode::file, launch_.logFile};
  // The replies go to the callback only: a copy kept beside them would grow
  // with every prompt counted for as long as the child lives.
  spec.standardOutput.mode = OutputMode::discard;
  spec.onStandardOutputLine = [lines = lines_](const std::string& line) {
    std::lock_guard lock(lines->mutex);
    if (lines->lines.size() >= maxQueuedLines) {
      lines->overflowed = true;
    } else {
      lines->lines.push_back(line);
    }
    lines->changed.notify_all();
  };
  spec.onStandardOutputEnd = [lines = lines_] {
    std::lock_guard lock(lines->mutex);
    lines->ended = true;
    lines->changed.notify_all();
  };
  spec.environment = launch_.environment;
  ChildProcessReaper::attachToProcessRunner();
  try {
    process_ = std::make_unique<ChildProcess>(spec);
  } catch (const ProcessError& error) {
    throw unavailable("the tokenizer process could not start: " + std::string(error.what()));
  }
  try {
    Json ready = bounded([this] { return nextReply(); }, stopToken);
    auto flag = ready.find("ready");
    if (flag == ready.end() || !flag->is_boolean() || !flag->get<bool>()) {
      auto reason = ready.find("error");
      std::string text = reason != ready.end() && reason->is_string() ? reason->get<std::string>() : "no reason given";
      throw unavailable("the tokenizer did not load: " + text + " (log: " + launch_.logFile.string() + ")");
    }
  } catch (...) {
    stop();
    throw;
  }
}

ReaderTokenizerChild::~ReaderTokenizerChild() { stop(); }

bool ReaderTokenizerChild::isRunning() { return process_ && !stopped_ && process_->isRunning(); }

std::string ReaderTokenizerChild::seconds() const {
  return formatInteger(static_cast<std::int64_t>(launch_.replyTimeoutSeconds));
}

Json ReaderTokenizerChild::exchange(const std::string& request, const std::stop_token& stopToken) {
  if (!isRunning()) {
    throw unavailable("the tokenizer process exited (log: " + launch_.logFile.string() + ")");
  }
  return bounded(
      [&] {
        std::string failure;
        if (!process_->writeInput(request + "\n", &failure)) {
          throw unavailable("the tokenizer process exited or stopped reading within " + seconds() + " s (" + failure +
                            ")");
        }
        return nextReply();
      },
      stopToken);
}

Json ReaderTokenizerChild::nextReply() {
  std::string line;
  for (;;) {
    {
      std::unique_lock lock(lines_->mutex);
      lines_->changed.wait_for(lock, std::chrono::milliseconds(100),
                               [&] { return !lines_->lines.empty() || lines_->ended; });
      if (lines_->overflowed) throw unavailable("the tokenizer process answered far more than it was asked");
      if (!lines_->lines.empty()) {
        line = std::move(lines_->lines.front());
        lines_->lines.pop_front();
        break;
      }
      if (lines_->ended) {
        throw unavailable("the tokenizer process exited or didn't answer within " + seconds() +
                          " s (log: " + launch_.logFile.string() + ")");
      }
    }
    // A child that has ended may have left a process of its own holding the
    // output open; once the child is reaped, its output is read to the end
    // within a short grace and then counts as ended.
    if (!process_->isRunning()) {
      process_->waitFor(std::chrono::milliseconds(0));
      std::lock_guard lock(lines_->mutex);
      lines_->ended = true;
    }
  }
  return parseReply(line);
}

Json ReaderTokenizerChild::parseReply(std::string_view line) {
  Json reply;
  try {
    reply = parseJson(line, JsonPath("reply"));
  } catch (const std::exception&) {
    throw unavailable("unreadable tokenizer reply");
  }
  if (!reply.is_object()) throw unavailable("unreadable tokenizer reply");
  return reply;
}

// The time-out never interrupts a read itself: the silent child is killed,
// its output ends and the read reports that. A cancelled caller kills it at
// once the same way.
Json ReaderTokenizerChild::bounded(const std::function<Json()>& operation, const std::stop_token& stopToken) {
  ChildProcess& process = *process_;
  std::jthread timer([&process, seconds = launch_.replyTimeoutSeconds](std::stop_token timerStop) {
    if (cancellableSleep(std::chrono::seconds(seconds), timerStop)) process.sendSignal(SIGKILL);
  });
  std::stop_callback onCancel(stopToken, [&process] { process.sendSignal(SIGKILL); });
  auto finish = [&] {
    timer.request_stop();
    if (timer.joinable()) timer.join();
  };
  try {
    auto result = operation();
    finish();
    if (stopToken.stop_requested()) throw CancelledError();
    return result;
  } catch (const CancelledError&) {
    finish();
    throw;
  } catch (...) {
    finish();
    if (stopToken.stop_requested()) throw CancelledError();
    throw;
  }
}

void ReaderTokenizerChild::stop() {
  if (!process_ || stopped_) return;
  stopped_ = true;
  process_->closeInput();
  ChildProcessReaper::unregisterPid(process_->pid());
  ChildProcessReaper::terminate(*process_, ChildProcessReaper::defaultGraceSeconds);
}

}  // namespace dedava
