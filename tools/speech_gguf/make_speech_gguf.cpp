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
#include "foundation/command_line.h"
#include "pee_encoder.h"
#include "speech_gguf_writer.h"

#include <sentencepiece_processor.h>

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using dedava::ArgumentValue;
using dedava::CommandLine;
using dedava::CommandLineArguments;

// A SentencePiece model of a large vocabulary is a few megabytes.
constexpr std::size_t largestTokenizerBytes = 64 * 1000 * 1000;

// The options are looked up again by these same texts in contents_of, ctc_adapter_options and
// writeModel, so a renamed option has to be changed there too. The parsers given for --key and
// --tensor only check the text and drop the result; contents_of parses it once more to keep it.
// The tensor limit is held in bytes, and the shift by 30 turns it into GiB for the help text.
const CommandLine commandLine =
    CommandLine("make-speech-gguf", "Writes a small GGUF speech-model file through ggml's GGUF writer.")
        .option("--out", "<file.gguf>", ArgumentValue::outputFile("the GGUF file to write"),
                CommandLine::Presence::required)
        .option("--architecture", "NAME",
                ArgumentValue::text("the value of general.architecture (the component marker of a one-part file)"))
        .option("--components", "a,b,...", ArgumentValue::text("the murmo_speech.components list, comma-separated"))
        .option("--key", "name=type:value",
                ArgumentValue::parsed("a metadata key: type is u8 i8 u16 i16 u32 i32 u64 i64 f32 f64 bool str, or "
                                      "arr[<type>] with comma-separated values, e.g. k=arr[i32]:1,2,3",
                                      [](std::string_view text) { speech_gguf::parse_key(std::string(text)); }),
                CommandLine::Presence::repeated)
        .option(
            "--tensor", "name:type:d0xd1...",
            ArgumentValue::parsed("a tensor of a ggml type (f32, f16, bf16, i32, q8_0, ...) and 1 to 4 extents, ne0 "
                                  "first, of at most " +
                                      std::to_string(speech_gguf::largest_tensor_bytes >> 30) +
                                      " GiB, e.g. enc.weight:f16:64x32; its values are drawn from the seed",
                                  [](std::string_view text) { speech_gguf::parse_tensor(std::string(text)); }),
            CommandLine::Presence::repeated)
        .option("--seed", "N",
                ArgumentValue::wholeNumber("the seed of the tensor values, a whole number, 0 or more (1 unless given)",
                                           0, std::numeric_limits<std::int64_t>::max()))
        .option("--ctc-adapter", "<tokenizer.model>",
                ArgumentValue::input("a SentencePiece model; writes a tiny CTC word-timestamp adapter (ctc.* keys "
                                     "and tensors) around it, V = its piece count + 1"))
        .flag("--ctc-planted", "residual scale 0 and a classifier reading class k from state dimension k")
        .option("--ctc-upsampling", "F",
                ArgumentValue::wholeNumber("output frames per encoder frame of the adapter, from 1 to 64 (1 unless "
                                           "given)",
                                           1, 64))
        .flag("--pee-encoder",
              "writes a tiny speaker-expert encoder (pee.* keys and tensors: 16 mel features, width 32, 2 heads, 4 "
              "speakers, 12-frame window cores)")
        .option("--pee-proj-dim", "N",
                ArgumentValue::wholeNumber("the width of the projection to the language model, from 0 (none, unless "
                                           "given) to 65536",
                                           0, 65536))
        .option("--pee-speakers", "speech|silence",
                ArgumentValue::choice("a speaker head that forces that answer", {"speech", "silence"}))
        .option("--pee-variant", "NAME",
                ArgumentValue::choice("a broken file", {"proj-missing", "subsampling-mismatch", "upsample-mismatch",
                                                        "fb-f16", "fb-short", "sil-short", "not-pee"}))
        .flag("--pee-no-sil-emb", "leaves out the learnable silence embedding")
        .flag("--pee-components", "marks the component through murmo_speech.components")
        .note(
            "--pee-encoder with --ctc-adapter writes one file with both, listed as the components pee and "
            "ctc_timestamp; the encoder takes the adapter's width. The same arguments always give the same bytes.");

// The adapter around a tokenizer file, sized so a planted classifier fits.
speech_gguf::CtcAdapterOptions ctc_adapter_options(const CommandLineArguments& arguments, bool planted,
                                                   std::int32_t upsampling, std::uint64_t seed) {
  // The tokenizer is loaded for two reasons: to prove that the file is a SentencePiece model, and
  // to learn its number of pieces, which sets the size of the classifier.
  sentencepiece::SentencePieceProcessor tokenizer;
  // The whole file is read into memory, with largestTokenizerBytes as the limit passed along.
  const std::string model = dedava::readWholeInput(arguments, "--ctc-adapter", largestTokenizerBytes);
  if (!tokenizer.LoadFromSerializedProto(model).ok()) {
    throw std::runtime_error("cannot load the SentencePiece model " + arguments.path("--ctc-adapter")->string());
  }
  speech_gguf::CtcAdapterOptions options;
  // The extra class is the blank that CTC needs besides the pieces: a model of 31 pieces gives 32
  // classes.
  options.vocab_size = tokenizer.GetPieceSize() + 1;
  // What goes into the file is the model as the processor serializes it, not the bytes that were
  // read.
  options.tokenizer_model = tokenizer.serialized_model_proto();
  options.planted = planted;
  options.upsampling = upsampling;
  options.seed = seed;
  // ctc_adapter_contents refuses a planted adapter narrower than its classes, so the width is V
  // rounded up to an even number, which the default 2 heads divide evenly. V = 33 gives 34 / 2 * 2
  // = 34, and V = 32 gives 33 / 2 * 2 = 32. Without planted the default width stays.
  if (planted) options.d_model = (options.vocab_size + 1) / 2 * 2;
  return options;
}

// Collects the keys and tensors named on the command line first, then picks one of three results:
// those alone, an adapter with them appended, or an encoder, with or without an adapter, with them
// appended.
speech_gguf::FileContents contents_of(const CommandLineArguments& arguments) {
  speech_gguf::FileContents contents;
  // --architecture and --components are short forms of --key. They are put into the same notation
  // and go through the same parser, and they come before the keys given by --key.
  if (auto architecture = arguments.text("--architecture")) {
    contents.keys.push_back(speech_gguf::parse_key("general.architecture=str:" + *architecture));
  }
  if (auto components = arguments.text("--components")) {
    contents.keys.push_back(speech_gguf::parse_key("murmo_speech.components=arr[str]:" + *components));
  }
  for (const auto& key : arguments.texts("--key")) contents.keys.push_back(speech_gguf::parse_key(key));
  for (const auto& tensor : arguments.texts("--tensor")) contents.tensors.push_back(speech_gguf::parse_tensor(tensor));
  // The option accepts no negative number, so the cast to unsigned keeps the value. The same seed
  // is handed to the encoder and the adapter below.
  contents.seed = static_cast<std::uint64_t>(arguments.wholeNumber("--seed").value_or(1));
  // The adapter's other two options are read here in any case, but they matter only when
  // --ctc-adapter is given. The upsampling lies between 1 and 64, so it fits the narrower type.
  const bool ctc = arguments.has("--ctc-adapter");
  const bool ctc_planted = arguments.flag("--ctc-planted");
  const auto ctc_upsampling = static_cast<std::int32_t>(arguments.wholeNumber("--ctc-upsampling").value_or(1));
  if (arguments.flag("--pee-encoder")) {
    speech_gguf::PeeEncoderOptions pee_options;
    // When the option is absent, the default comes from PeeEncoderOptions itself, so it is kept in
    // one place.
    pee_options.proj_dim = static_cast<int>(arguments.wholeNumber("--pee-proj-dim").value_or(pee_options.proj_dim));
    pee_options.speaker_bias = arguments.text("--pee-speakers").value_or("");
    pee_options.variant = arguments.text("--pee-variant").value_or("");
    // The flags name what to leave out or do differently, while the fields say what to include,
    // hence the negation here and on the next line.
    pee_options.with_sil_emb = !arguments.flag("--pee-no-sil-emb");
    pee_options.architecture_marker = !arguments.flag("--pee-components");
    pee_options.seed = contents.seed;
    // With --ctc-adapter too, one file carries both components.
    speech_gguf::FileContents encoder =
        !ctc ? speech_gguf::pee_encoder_contents(pee_options)
             : speech_gguf::speech_bundle_contents(
                   pee_options, ctc_adapter_options(arguments, ctc_planted, ctc_upsampling, contents.seed));
    // The caller's keys and tensors go after the component's own and are simply appended: nothing
    // is looked up by name, so none replaces an entry that is already there. The seed needs no
    // copying, as it went in through the options.
    encoder.keys.insert(encoder.keys.end(), contents.keys.begin(), contents.keys.end());
    encoder.tensors.insert(encoder.tensors.end(), contents.tensors.begin(), contents.tensors.end());
    return encoder;
  }
  // With neither component asked for, the file holds just what the command line named, which may
  // be nothing at all.
  if (!ctc) return contents;
  speech_gguf::FileContents adapter =
      speech_gguf::ctc_adapter_contents(ctc_adapter_options(arguments, ctc_planted, ctc_upsampling, contents.seed));
  // As with the encoder, the adapter's own entries keep their places at the front.
  // ctc_adapter_contents has already filled in the planted classifier by its position at the end
  // of the list, so appending here can't disturb it.
  adapter.keys.insert(adapter.keys.end(), contents.keys.begin(), contents.keys.end());
  adapter.tensors.insert(adapter.tensors.end(), contents.tensors.begin(), contents.tensors.end());
  return adapter;
}

// The contents are built in full before the output file is opened. A tokenizer that can't be
// loaded or an adapter that is refused thus throws while the output path is still untouched.
int writeModel(const CommandLineArguments& arguments) {
  const speech_gguf::FileContents contents = contents_of(arguments);
  dedava::OutputFile file(*arguments.path("--out"));
  // The lambda borrows contents by reference, so contents has to live until the stream is written.
  // What write_to returns is passed on to writeStream.
  file.writeStream([&](std::FILE* stream) { return speech_gguf::write_to(stream, contents); });
  // finish comes last, after the whole stream has been written. An exception before it leaves this
  // function without the call.
  file.finish();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return dedava::runCommandLineProgram(commandLine, argc, argv, writeModel); }
