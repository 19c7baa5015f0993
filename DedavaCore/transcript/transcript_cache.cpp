/*
 * Stores finished transcripts as one JSON file each and hands one back only after checking that it
 * still belongs to the recording. Loading runs in two stages: the entry is read and decoded under
 * the lock, then the caller's digest function runs without it and its result is compared with the
 * digest in the entry. Saving encodes and writes under the same lock. Failures to read, confirm or
 * write an entry end in a log line, and for a load in a miss, so the caller simply transcribes
 * again.
 */
#include "transcript/transcript_cache.h"

#include "foundation/digest.h"
#include "foundation/held_folder.h"
#include "foundation/json_codec.h"
#include "foundation/locations.h"
#include "foundation/durable_file.h"
#include "foundation/core_log.h"
#include "runtime/package_folder.h"

#include <stdexcept>
#include <system_error>

namespace dedava {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view entryFormatPath = "transcript cache entry";
// A transcript and the few fields of its entry.
constexpr std::size_t largestEntryBytes = largestTranscriptBytes + (std::size_t{1} << 20);

struct Entry {
  std::string sourceDigest;
  Transcript transcript;

  // Throws on malformed JSON, a top level that is no object, or a missing field; load turns each
  // of these into a miss.
  static Entry decode(std::string_view bytes) {
    Json json = parseJson(bytes, JsonPath(std::string(entryFormatPath)));
    if (!json.is_object()) throwJsonTypeError(JsonPath(std::string(entryFormatPath)), "an object", json);
    JsonObjectReader reader(json, JsonPath(std::string(entryFormatPath)));
    return Entry{reader.required<std::string>("sourceDigest"), reader.required<Transcript>("transcript")};
  }

  // One line, sorted keys at every level: {"sourceDigest":...,"transcript":{...}}.
  std::string encode() const {
    return dumpJsonCompact(JsonObjectWriter().set("sourceDigest", sourceDigest).set("transcript", transcript).take());
  }
};

std::string describe(const std::exception& error) { return CoreLog::escaped(error.what()); }

}  // namespace

TranscriptCache::TranscriptCache(std::optional<fs::path> rootURL) : rootURL_(rootURL ? *rootURL : defaultRoot()) {
  // Only DurableFileError is swallowed here. defaultRoot runs in the initialiser list, outside
  // this try, so an exception from it leaves the constructor.
  try {
    HeldFolder::reach(rootURL_, HeldFolder::Missing::create);
  } catch (const DurableFileError&) {
    // Each write says why it cannot be made.
  }
}

fs::path TranscriptCache::defaultRoot() {
  return Locations::applicationData() / "transcripts";
}

// Joins the names without checking them, so load and save must both pass isSha256Hex first;
// otherwise a name holding a separator or ".." could lead outside the root.
fs::path TranscriptCache::entryURL(std::string_view hash, std::string_view identityDigest) const {
  return rootURL_ / std::string(identityDigest) / (std::string(hash) + ".json");
}

std::optional<Transcript> TranscriptCache::load(std::string_view hash, std::string_view identityDigest,
                                                const std::function<std::string()>& sourceDigest) {
  if (!isSha256Hex(hash) || !isSha256Hex(identityDigest)) return std::nullopt;
  // Declared outside the locked block so that it outlives it. Digest and transcript come from one
  // read of the file, so a save that replaces the entry during the digest call can't mix old and
  // new.
  std::optional<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    // The cache's own file: a link, a FIFO or more than a transcript holds is
    // no entry, and the next transcription of the recording writes it anew.
    auto bytes = DurableFile::readIfReadable(entryURL(hash, identityDigest), {.limit = largestEntryBytes},
                                             "TranscriptCache.load: the entry", "it is not reused");
    if (!bytes) return std::nullopt;
    try {
      entry = Entry::decode(*bytes);
    } catch (const std::exception& error) {
      CoreLog::error("TranscriptCache.load: discarding unreadable entry " + std::string(hash) + " under " +
                     std::string(identityDigest) + ": " + describe(error));
      return std::nullopt;
    }
  }
  // The full digest reads the whole recording: asked for only now, off the lock.
  std::string currentDigest;
  try {
    currentDigest = sourceDigest();
  } catch (const std::exception& error) {
    CoreLog::error("TranscriptCache.load: couldn't confirm entry " + std::string(hash) +
                   " against its source, so it isn't reused: " + describe(error));
    return std::nullopt;
  }
  if (entry->sourceDigest != currentDigest) {
    CoreLog::info("TranscriptCache.load: entry " + std::string(hash) +
                  " was made from different bytes with the same size, head and tail; transcribing again");
    return std::nullopt;
  }
  return std::move(entry->transcript);
}

void TranscriptCache::save(const Transcript& transcript, std::string_view hash, std::string_view identityDigest,
                           std::string_view sourceDigest) {
  // The names are escaped because this also reports names that failed the check below; load logs
  // them as they are, having already checked them.
  auto failed = [&](const std::string& description) {
    CoreLog::error("TranscriptCache.save: could not write " + CoreLog::escaped(hash) + " under " +
                   CoreLog::escaped(identityDigest) + ": " + description);
  };
  if (!isSha256Hex(hash) || !isSha256Hex(identityDigest)) {
    failed("The content hash and the request identity digest must each be 64 lower-case hexadecimal characters; "
           "nothing was cached.");
    return;
  }
  std::lock_guard lock(mutex_);
  try {
    // Encoding stands inside the try so that its failure is logged like a failed write.
    std::string bytes = Entry{std::string(sourceDigest), transcript}.encode();
    fs::path target = entryURL(hash, identityDigest);
    // The folder per identity digest is made here, as the constructor creates the root alone and
    // may have failed at that.
    HeldFolder::reach(target.parent_path(), HeldFolder::Missing::create);
    DurableFile::write(bytes, target);
  } catch (const std::exception& error) {
    failed(describe(error));
  }
}

}  // namespace dedava
