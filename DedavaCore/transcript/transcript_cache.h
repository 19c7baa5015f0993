// The application-wide store of finished transcripts, outside any project
// package: <root>/<request identity digest>/<content hash>.json. An entry is
// found by the recording's quick content hash and the transcription request's
// identity digest, and reused only when the full content digest stored with
// it equals the digest of the recording at hand (the quick hash can collide).
#pragma once

#include "transcript/transcript.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace dedava {

class TranscriptCache {
 public:
  // The given root, or defaultRoot() without one. The root folder is created
  // at once; a failure to create it is ignored (save creates what it needs).
  explicit TranscriptCache(std::optional<std::filesystem::path> rootURL = std::nullopt);
  TranscriptCache(const TranscriptCache&) = delete;
  TranscriptCache& operator=(const TranscriptCache&) = delete;

  // <application support>/zareve-veduri/transcripts
  // when there is no application-support folder.
  static std::filesystem::path defaultRoot();

  const std::filesystem::path& rootURL() const { return rootURL_; }

  // `identityDigest` is the request identity's generation digest and `hash`
  // the recording's quick content hash; both name files, so anything but 64
  // lower-case hexadecimal characters is a miss. `sourceDigest` yields the
  // recording's full content digest; it is called only once a readable entry
  // was found, outside the cache's lock, and may throw. Never throws.
  std::optional<Transcript> load(std::string_view hash, std::string_view identityDigest,
                                 const std::function<std::string()>& sourceDigest);

  // Writes or atomically replaces the entry. A failure is logged, never thrown.
  void save(const Transcript& transcript, std::string_view hash, std::string_view identityDigest,
            std::string_view sourceDigest);

 private:
  std::filesystem::path entryURL(std::string_view hash, std::string_view identityDigest) const;

  std::filesystem::path rootURL_;
  std::mutex mutex_;  // load's read and save run one at a time
};

}  // namespace dedava
