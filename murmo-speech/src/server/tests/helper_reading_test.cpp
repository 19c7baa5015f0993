// The speech helper's pure parts: WAV and request reading, the reply, the
// command line and the bearer-key check.

#include "server/completion_reply.h"
#include "server/completion_request.h"
#include "server/helper_options.h"
#include "server/helper_server.h"
#include "server/wav_audio.h"
#include "server/tests/helper_test_audio.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace murmo_speech::server;
using Json = nlohmann::json;

using namespace murmo_speech::server::test;

// The expected samples are exact binary fractions, so == on floats is sound here. The PCM pair
// pins the scaling by 32768 at its ends: 16384 / 32768 is 0.5 and -32768 / 32768 is -1.0, so the
// lowest 16-bit value lands exactly on the lower bound.
TEST(HelperWav, ReadsMonoFloatAndSixteenBitPcm) {
  const WavAudio floats = read_wav(wav(3, 1, 16000, 32, float_data({0.5f, -0.25f})));
  EXPECT_EQ(floats.sample_rate, 16000);
  EXPECT_EQ(floats.samples, (std::vector<float>{0.5f, -0.25f}));
  std::string pcm;
  put16(pcm, 16384);
  // put16 takes an unsigned value. The cast keeps the two's complement bits of -32768 (0x8000),
  // which the reader must turn back into a signed number.
  put16(pcm, static_cast<std::uint16_t>(-32768));
  const WavAudio shorts = read_wav(wav(1, 1, 8000, 16, pcm));
  EXPECT_EQ(shorts.sample_rate, 8000);
  EXPECT_EQ(shorts.samples, (std::vector<float>{0.5f, -1.0f}));
  // An empty data chunk is no samples, read without touching a null buffer
  // (the sanitized build stops on that).
  for (const std::uint16_t bits : {16, 32}) {
    // Each width is paired with the one format tag it is accepted under, 3 for 32 bits and 1 for
    // 16, so both decoding branches see a chunk of zero bytes.
    const WavAudio empty = read_wav(wav(bits == 32 ? 3 : 1, 1, 16000, bits, ""));
    EXPECT_TRUE(empty.samples.empty()) << bits << "-bit";
    EXPECT_EQ(empty.sample_rate, 16000);
  }
}

// Messages are compared whole, so rewording an error in the reader means changing it here too.
// Each case is valid up to the one check it aims at, because the reader stops at the first
// failure.
TEST(HelperWav, RefusesWhatItCannotRead) {
  const std::string good = float_data({0.1f});
  // The header still declares four data bytes but only two are left. The chunk bound is checked
  // before the samples are split, so this reports a chunk that runs past the end, not a partial
  // sample.
  std::string runs_past = wav(3, 1, 16000, 32, good);
  runs_past.resize(runs_past.size() - 2);
  // Sample positions in the messages count from zero: the NaN is the second value and is reported
  // as sample 1. Negative infinity reads just "infinite", without its sign.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not a wav", "the audio is not a WAV file (no RIFF/WAVE header)"},
      {wav(3, 2, 16000, 32, good + good), "the WAV audio must be mono (found 2 channels)"},
      {wav(1, 1, 16000, 8, "ab"), "the WAV audio must hold 32-bit float or 16-bit PCM samples (found format 1 with 8 bits)"},
      {wav(3, 1, 0, 32, good), "the WAV audio's sample rate 0 Hz is not usable"},
      {wav(3, 1, 16000, 32, "abc"), "the WAV audio's data is not a whole number of 32-bit samples"},
      {runs_past, "the WAV audio's \"data\" chunk runs past its end"},
      {wav(3, 1, 16000, 32, float_data({0.1f, std::nanf("")})),
       "the WAV audio holds a sample that is not a finite number (sample 1 is NaN); send finite samples"},
      {wav(3, 1, 16000, 32, float_data({-HUGE_VALF})),
       "the WAV audio holds a sample that is not a finite number (sample 0 is infinite); send finite samples"},
  };
  for (const auto& [bytes, message] : cases) {
    // Reaching the line after the call means the input was accepted. ADD_FAILURE records that
    // without leaving the loop, so the remaining cases still run.
    try {
      read_wav(bytes);
      ADD_FAILURE() << "accepted: " << message;
    } catch (const WavError& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
}

TEST(HelperRequest, ReadsTheClientsBody) {
  // The audio makes the full round trip: WAV bytes, base64, JSON text, then back to samples. The
  // temperature is the JSON integer 0 in this body, so the reader has to take whole numbers as
  // well as fractions.
  const CompletionRequest request = read_completion_request(body_with(wav(3, 1, 16000, 32, float_data({0.5f}))).dump());
  EXPECT_EQ(request.samples, std::vector<float>{0.5f});
  EXPECT_EQ(request.sample_rate, 16000);
  EXPECT_EQ(request.prompt, "Transcribe this.");
  EXPECT_EQ(request.temperature, 0.0f);
  EXPECT_TRUE(request.word_timestamps);
}

// Every mutated body starts from a valid one and breaks one thing. The index 0 used below is the
// audio part, since body_with puts it first and the text second.
TEST(HelperRequest, RefusesBadBodiesWithTheirReason) {
  const std::string audio = wav(3, 1, 16000, 32, float_data({0.5f}));
  Json two_texts = body_with(audio);
  two_texts["messages"][0]["content"].push_back({{"type", "text"}, {"text", "again"}});
  Json no_audio = body_with(audio);
  // Dropping element 0 leaves the text part alone, so the count of audio parts is zero.
  no_audio["messages"][0]["content"].erase(0);
  Json bad_base64 = body_with(audio);
  // The character @ is outside the standard base64 alphabet, so decoding must fail before any WAV
  // reading starts.
  bad_base64["messages"][0]["content"][0]["input_audio"]["data"] = "@@@@";
  Json mp3 = body_with(audio);
  mp3["messages"][0]["content"][0]["input_audio"]["format"] = "mp3";
  Json text_temperature = body_with(audio);
  text_temperature["temperature"] = "0";
  Json system_only = body_with(audio);
  system_only["messages"][0]["role"] = "system";
  // The last case is valid JSON and valid base64, but its four decoded bytes are shorter than a
  // WAV header. It shows that a WAV failure reaches the caller as a RequestError with its text
  // unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{", "the request body is not JSON"},
      {"[]", "the request body must be a JSON object"},
      {"{}", "the request has no \"messages\""},
      {two_texts.dump(), "the request may carry at most one \"text\" part"},
      {no_audio.dump(), "the request must carry exactly one \"input_audio\" part"},
      {bad_base64.dump(), "\"input_audio\".\"data\" is not standard base64"},
      {mp3.dump(), "\"input_audio\".\"format\" must be \"wav\""},
      {text_temperature.dump(), "\"temperature\" must be a number"},
      {system_only.dump(), "the request has no message with the role \"user\""},
      {body_with("RIFF").dump(), "the audio is not a WAV file (no RIFF/WAVE header)"},
  };
  for (const auto& [body, message] : cases) {
    try {
      read_completion_request(body);
      ADD_FAILURE() << "accepted: " << message;
    } catch (const RequestError& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
}

TEST(HelperOptions, TakesTheClientsArgumentsAndTheKeyFromTheEnvironment) {
  const std::vector<std::string> arguments = {
      "serve", "--host", "127.0.0.1", "--port", "4567", "--no-ui", "--asr-model", "llm.gguf", "--salm-encoder",
      "encoder.gguf", "--device", "cpu", "--asr.salm.max_sequences", "1", "--asr.salm.n_ctx_per_sequence", "16384",
      "--asr.salm.mtp_draft", "0", "--read-timeout", "3600", "--write-timeout", "3600"};
  // The environment is passed in as a map, so the test neither reads nor changes the variables of
  // its own process.
  const HelperOptions options = parse_helper_options(arguments, {{"MURMO_SPEECH_API_KEY", "secret"}});
  EXPECT_EQ(options.port, 4567);
  EXPECT_EQ(options.api_key, "secret");
  EXPECT_EQ(options.recognizer.model.path, "llm.gguf");
  EXPECT_EQ(options.recognizer.encoder_path, "encoder.gguf");
  // The device "cpu" is expressed to the recognizer as GPU index -1.
  EXPECT_EQ(options.recognizer.gpu_device, -1);
  EXPECT_EQ(options.recognizer.salm.max_sequences, 1);
  EXPECT_EQ(options.recognizer.salm.n_ctx_per_sequence, 16384);
  // No argument names this field; it is expected to agree with the context given per sequence,
  // 16384.
  EXPECT_EQ(options.recognizer.max_model_len, 16384);
}

TEST(HelperOptions, RefusesWhatItMustNotRunWith) {
  // These arguments are complete apart from the key, which comes from the environment. A case
  // built on them therefore fails only for what it adds or leaves out.
  const std::vector<std::string> base = {"serve", "--port", "4567", "--asr-model", "l.gguf", "--salm-encoder", "e.gguf"};
  const std::map<std::string, std::string> keyed = {{"MURMO_SPEECH_API_KEY", "k"}};
  // Works on a copy, so one case's extra arguments cannot leak into the next.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> all = base;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  struct Case {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::string message;
  };
  // An empty key is refused with the same message as a missing one. For mtp_draft, 16 is the first
  // value above the allowed range of 0 to 15, which pins the upper bound.
  const std::vector<Case> cases = {
      {base, {}, "no API key: set the environment variable MURMO_SPEECH_API_KEY to the key clients must send"},
      {base, {{"MURMO_SPEECH_API_KEY", ""}}, "no API key: set the environment variable MURMO_SPEECH_API_KEY to the key clients must send"},
      {with({"--api-key", "k"}), keyed,
       "--api-key is not accepted: a key on the command line is visible to every user of this computer; pass it in "
       "the environment variable MURMO_SPEECH_API_KEY"},
      {with({"--device", "metal"}), keyed,
       "--device metal is not available on this computer; the speech helper runs on the processor only (--device cpu)"},
      {with({"--asr.salm.n_gpu", "3"}), keyed,
       "unknown recognizer option --asr.salm.n_gpu (known: --asr.salm.max_sequences, --asr.salm.n_ctx_per_sequence, "
       "--asr.salm.n_batch, --asr.salm.mtp_draft)"},
      {with({"--asr.salm.mtp_draft", "16"}), keyed, "--asr.salm.mtp_draft needs a whole number from 0 to 15, not \"16\""},
      {{"listen"}, keyed, "the first argument must be the command \"serve\""},
      {{"serve", "--asr-model", "l.gguf", "--salm-encoder", "e.gguf"}, keyed, "--port is required"},
  };
  for (const Case& c : cases) {
    try {
      parse_helper_options(c.arguments, c.environment);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const UsageError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

// The header must be the scheme, one space and the whole key. The refused list covers a key one
// character short, one too long, one of equal length with a different last character, a lower-case
// scheme, a doubled space and another scheme.
TEST(HelperKey, OnlyTheExactBearerKeyMatches) {
  EXPECT_TRUE(bearer_matches("Bearer abc123", "abc123"));
  for (const char* header : {"", "abc123", "Bearer abc12", "Bearer abc1234", "Bearer abc124", "bearer abc123",
                             "Bearer  abc123", "Basic abc123"}) {
    EXPECT_FALSE(bearer_matches(header, "abc123")) << header;
  }
  // An empty key matches nothing, even though the header would equal "Bearer " plus that key.
  EXPECT_FALSE(bearer_matches("Bearer ", ""));
}

// Word times go in as whole milliseconds and come out as seconds: 120 becomes 0.12 and 1000
// becomes 1.0. The reply's content is the text in the details, speaker tag included, and not a
// join of the words.
TEST(HelperReply, CarriesTheTextTheCountAndTheTimedWords) {
  murmo_speech::asr::RecognitionResult result;
  result.hypotheses.emplace_back();
  result.hypotheses[0].words.resize(2);
  result.hypotheses[0].words[0].text = "Hello";
  result.hypotheses[0].words[0].start_ms = 120;
  result.hypotheses[0].words[0].end_ms = 480;
  result.hypotheses[0].words[1].text = "world";
  result.hypotheses[0].words[1].start_ms = 500;
  result.hypotheses[0].words[1].end_ms = 1000;
  result.details = std::make_shared<murmo_speech::asr::SpeechLmDetails>();
  result.details->text = "<spk:0> Hello world";
  result.details->completion_tokens = 4;
  result.details->alignment_status = "aligned";
  const Json reply = Json::parse(completion_reply(result, true));
  EXPECT_EQ(reply["choices"][0]["message"]["content"], "<spk:0> Hello world");
  EXPECT_EQ(reply["usage"]["completion_tokens"], 4);
  EXPECT_EQ(reply["transcription"]["words"][1]["word"], "world");
  EXPECT_DOUBLE_EQ(reply["transcription"]["words"][0]["start"].get<double>(), 0.12);
  EXPECT_DOUBLE_EQ(reply["transcription"]["words"][1]["end"].get<double>(), 1.0);
  EXPECT_EQ(reply["transcription"]["word_timestamp_alignment"]["status"], "aligned");
  // The same result with the flag off reports "unavailable", although its details still say
  // "aligned": the flag decides, not the stored status.
  const Json without = Json::parse(completion_reply(result, false));
  EXPECT_EQ(without["transcription"]["word_timestamp_alignment"]["status"], "unavailable");
  EXPECT_EQ(Json::parse(error_reply("bad", "invalid_request_error"))["error"]["message"], "bad");
}

}  // namespace
