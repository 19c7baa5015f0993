// Helpers of the CTC timestamp model tests: adapter files around trained
// tokenizers, and a double-precision reference of the adapter network.
#pragma once

#include "ctc_adapter.h"
#include "rope_reference.h"
#include "speechlm/ctc_timestamp_model.h"
#include "test_support.h"
#include "tokenizer_fixture.h"

#include <filesystem>
#include <string>
#include <vector>

namespace ctc_test {

// The serialized model of a trained test tokenizer and its class count.
std::string tokenizer_bytes(timestamps_test::TokenizerKind kind);
int class_count(timestamps_test::TokenizerKind kind);

// Default options over the mixed tokenizer.
speech_gguf::CtcAdapterOptions adapter_options(timestamps_test::TokenizerKind kind = timestamps_test::TokenizerKind::mixed);

std::filesystem::path write_adapter(const speech_test::ScratchFolder& folder, const std::string& name,
                                    const speech_gguf::CtcAdapterOptions& options);

// The adapter transformer in double precision: states [d, frames, B] with
// per-sequence lengths; returns h [d, frames * f, B].
rope_reference::Sequence reference_transformer(const std::filesystem::path& file,
                                               const speech_gguf::CtcAdapterOptions& options,
                                               const std::vector<float>& states, int frames,
                                               const std::vector<int>& lengths);
// Classifier logits of every class for rows of h: [V, rows].
std::vector<double> reference_logits(const std::filesystem::path& file, const speech_gguf::CtcAdapterOptions& options,
                                     const std::vector<double>& rows, std::int64_t count);

std::vector<float> random_states(std::size_t count, unsigned seed);

// Largest absolute difference relative to the largest reference magnitude.
double relative_error(const std::vector<float>& actual, const std::vector<double>& expected);

}  // namespace ctc_test
