// The core services the application model runs on: the language-model
// client, the transcriber, the local server's launcher, the reference
// transcript of speaker names and the one configuration error that keeps
// language-model work from starting. Building never fails; problems become
// text the model reports.
#pragma once

#include "llmserving/llama_completing.h"
#include "llmserving/llama_server_launcher.h"
#include "pipeline/mining_pipeline.h"
#include "speakers/local_diarizer.h"
#include "speakers/speaker_transcript_aligner.h"
#include "transcript/transcript_cache.h"
#include "transcription/media_transcribing.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dedava {

struct AppServices {
  using ReferenceLines = std::vector<SpeakerTranscriptAligner::ReferenceLine>;

  // The language-model client (local server, remote service or mock), the
  // transcription engine and, when this process may start one, the local
  // model server's launcher. Shared: the model and its jobs use them at once.
  std::shared_ptr<LlamaCompleting> client;
  std::shared_ptr<MediaTranscribing> transcriber;
  std::shared_ptr<LlamaServerLauncher> llamaServerLauncher;

  std::optional<std::string> llmConfigurationErrorMessage;
  std::optional<ReferenceLines> referenceTranscriptLines;
  std::optional<std::string> referenceTranscriptWarning;
  // The analysis services: every pipeline the model builds is made of the
  // transcriber above, the transcript cache and the diarizer (the last two
  // may be none); `pipeline` is the one the model starts with. No transcriber:
  // the model has no pipeline and builds none (tests).
  std::shared_ptr<TranscriptCache> transcriptCache;
  std::shared_ptr<SpeakerDiarizer> diarizer;
  std::shared_ptr<DedavaMiningPipeline> pipeline;
  // Run once in the background at start-up; none: nothing to clean (tests).
  std::function<void()> orphanCleanup;

  // The program's clean-up of what dead earlier runs left: speech helpers
  // (through their pid files in the service log folder) and speech-audio
  // temporary files in the private temporary folder, where they are written.
  static void removeOrphansOfDeadRuns();

  struct ReferenceTranscript {
    std::optional<ReferenceLines> lines;
    std::optional<std::string> warning;
  };
  // The "Name: text" lines of the file; a file that cannot be read, or holds
  // no such line, gives a warning instead. No file: neither.
  static ReferenceTranscript loadReferenceTranscript(const std::optional<std::filesystem::path>& file);
};

}  // namespace dedava
