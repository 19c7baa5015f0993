// make-speech-gguf: writes a tiny GGUF speech-model file with chosen metadata
// keys, a component marker and seeded tensors, for tests and experiments.
//
//   make-speech-gguf --out <file.gguf> [--architecture NAME] [--components a,b,...]
//                    [--key name=type:value ...] [--tensor name:type:d0xd1... ...] [--seed N]
//                    [--ctc-adapter <tokenizer.model> [--ctc-planted] [--ctc-upsampling F]]
//                    [--pee-encoder [--pee-proj-dim N] [--pee-speakers speech|silence]
//                                   [--pee-variant NAME] [--pee-no-sil-emb] [--pee-components]]
//
// --pee-encoder with --ctc-adapter writes one file that is both.
//
// The same arguments always give the same bytes.

#include "ctc_adapter.h"
#include "pee_encoder.h"
#include "speech_gguf_writer.h"

#include <sentencepiece_processor.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void print_usage(std::FILE* stream) {
  std::fputs(
      "usage: make-speech-gguf --out <file.gguf> [--architecture NAME] [--components a,b,...]\n"
      "                        [--key name=type:value ...] [--tensor name:type:d0xd1... ...] [--seed N]\n"
      "\n"
      "Writes a small GGUF speech-model file through ggml's GGUF writer.\n"
      "  --architecture  sets general.architecture (the component marker of a one-part file)\n"
      "  --components    sets the murmo_speech.components list\n"
      "  --key           a metadata key; type is u8 i8 u16 i16 u32 i32 u64 i64 f32 f64 bool str\n"
      "                  or arr[<type>] with comma-separated values, e.g. k=arr[i32]:1,2,3\n"
      "  --tensor        a tensor of a ggml type (f32, f16, bf16, i32, q8_0, ...) and shape, ne0 first,\n"
      "                  e.g. enc.weight:f16:64x32; its values are drawn from the seed\n"
      "  --seed          seed of the tensor values (default 1)\n"
      "  --ctc-adapter   writes a tiny CTC word-timestamp adapter (ctc.* keys and tensors) around\n"
      "                  the SentencePiece model file given; V = its piece count + 1\n"
      "  --ctc-planted   residual scale 0 and a classifier reading class k from state dimension k\n"
      "  --ctc-upsampling  output frames per encoder frame of the adapter (default 1)\n"
      "  --pee-encoder   writes a tiny speaker-expert encoder (pee.* keys and tensors: 16 mel\n"
      "                  features, width 32, 2 heads, 4 speakers, 12-frame window cores)\n"
      "  --pee-proj-dim  width of the projection to the language model (default 0: none)\n"
      "  --pee-speakers  speech or silence: a speaker head that forces that answer\n"
      "  --pee-variant   a broken file: proj-missing, subsampling-mismatch, upsample-mismatch,\n"
      "                  fb-f16, fb-short, sil-short, not-pee\n"
      "  --pee-no-sil-emb  leaves out the learnable silence embedding\n"
      "  --pee-components  marks the component through murmo_speech.components\n"
      "  (--pee-encoder with --ctc-adapter writes one file with both, listed as the components\n"
      "   pee and ctc_timestamp; the encoder takes the adapter's width)\n",
      stream);
}

// The adapter around a tokenizer file, sized so a planted classifier fits.
speech_gguf::CtcAdapterOptions ctc_adapter_options(const std::string& tokenizer_path, bool planted,
                                                   std::int32_t upsampling, std::uint64_t seed) {
  sentencepiece::SentencePieceProcessor tokenizer;
  if (!tokenizer.Load(tokenizer_path).ok()) throw std::runtime_error("cannot load SentencePiece model " + tokenizer_path);
  speech_gguf::CtcAdapterOptions options;
  options.vocab_size = tokenizer.GetPieceSize() + 1;
  options.tokenizer_model = tokenizer.serialized_model_proto();
  options.planted = planted;
  options.upsampling = upsampling;
  options.seed = seed;
  if (planted) options.d_model = (options.vocab_size + 1) / 2 * 2;
  return options;
}

speech_gguf::FileContents ctc_adapter(const std::string& tokenizer_path, bool planted, std::int32_t upsampling,
                                      std::uint64_t seed) {
  return speech_gguf::ctc_adapter_contents(ctc_adapter_options(tokenizer_path, planted, upsampling, seed));
}

speech_gguf::FileContents parse_arguments(int argc, char** argv, std::string& out) {
  speech_gguf::FileContents contents;
  std::string ctc_tokenizer;
  bool ctc_planted = false;
  std::int32_t ctc_upsampling = 1;
  bool pee = false;
  speech_gguf::PeeEncoderOptions pee_options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError("option " + std::string(argument) + " needs a value");
      return argv[++i];
    };
    try {
      if (argument == "--out") {
        out = value();
      } else if (argument == "--architecture") {
        contents.keys.push_back(speech_gguf::parse_key("general.architecture=str:" + value()));
      } else if (argument == "--components") {
        contents.keys.push_back(speech_gguf::parse_key("murmo_speech.components=arr[str]:" + value()));
      } else if (argument == "--key") {
        contents.keys.push_back(speech_gguf::parse_key(value()));
      } else if (argument == "--tensor") {
        contents.tensors.push_back(speech_gguf::parse_tensor(value()));
      } else if (argument == "--seed") {
        const std::string text = value();
        std::size_t used = 0;
        contents.seed = std::stoull(text, &used, 10);
        if (used != text.size() || text[0] == '-') throw std::invalid_argument(text);
      } else if (argument == "--ctc-adapter") {
        ctc_tokenizer = value();
      } else if (argument == "--ctc-planted") {
        ctc_planted = true;
      } else if (argument == "--ctc-upsampling") {
        ctc_upsampling = std::stoi(value());
      } else if (argument == "--pee-encoder") {
        pee = true;
      } else if (argument == "--pee-proj-dim") {
        pee_options.proj_dim = std::stoi(value());
      } else if (argument == "--pee-speakers") {
        pee_options.speaker_bias = value();
      } else if (argument == "--pee-variant") {
        pee_options.variant = value();
      } else if (argument == "--pee-no-sil-emb") {
        pee_options.with_sil_emb = false;
      } else if (argument == "--pee-components") {
        pee_options.architecture_marker = false;
      } else if (argument == "--help" || argument == "-h") {
        print_usage(stdout);
        std::exit(0);
      } else {
        throw UsageError("unknown argument \"" + std::string(argument) + "\"");
      }
    } catch (const std::invalid_argument& error) {
      throw UsageError(std::string(argument) + ": " + error.what());
    } catch (const std::out_of_range& error) {
      throw UsageError(std::string(argument) + ": value out of range");
    }
  }
  if (out.empty()) throw UsageError("--out is required");
  if (pee) {
    pee_options.seed = contents.seed;
    // With --ctc-adapter too, one file carries both components.
    speech_gguf::FileContents encoder =
        ctc_tokenizer.empty() ? speech_gguf::pee_encoder_contents(pee_options)
                              : speech_gguf::speech_bundle_contents(
                                    pee_options, ctc_adapter_options(ctc_tokenizer, ctc_planted, ctc_upsampling, contents.seed));
    encoder.keys.insert(encoder.keys.end(), contents.keys.begin(), contents.keys.end());
    encoder.tensors.insert(encoder.tensors.end(), contents.tensors.begin(), contents.tensors.end());
    return encoder;
  }
  if (ctc_tokenizer.empty()) return contents;
  speech_gguf::FileContents adapter = ctc_adapter(ctc_tokenizer, ctc_planted, ctc_upsampling, contents.seed);
  adapter.keys.insert(adapter.keys.end(), contents.keys.begin(), contents.keys.end());
  adapter.tensors.insert(adapter.tensors.end(), contents.tensors.begin(), contents.tensors.end());
  return adapter;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string out;
    const speech_gguf::FileContents contents = parse_arguments(argc, argv, out);
    speech_gguf::write_file(out, contents);
    return 0;
  } catch (const UsageError& error) {
    std::fprintf(stderr, "make-speech-gguf: %s\n\n", error.what());
    print_usage(stderr);
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make-speech-gguf: %s\n", error.what());
    return 1;
  }
}
