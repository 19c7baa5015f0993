/*
 * Works out which separate recording a video is heard through, and which of that recording's clips
 * the video already covers. resolve() returns the source, returns nothing when the video keeps its
 * own sound, or throws an error whose text explains what to do. In ProductionAudioCoverage,
 * covered() pairs clips with videos and details() turns those pairs into sorted lines of text.
 * Span and clip times there are seconds on the recorder's timeline, where a video's offset marks
 * its beginning.
 */
#include "project/production_audio_source.h"

#include "clipreader/transcript_reader_text.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace dedava {

namespace {

// Only mediaMissing uses the path; the factories for the other two kinds leave it empty.
std::string describe(ProductionAudioSourceError::Kind kind, const std::string& sourceName, const std::string& path) {
  switch (kind) {
    case ProductionAudioSourceError::Kind::mediaMissing:
      return sourceName + " is set to use separate production audio, but that recording is missing at " + path +
             ". Put the file back there and try again.";
    case ProductionAudioSourceError::Kind::selectionIncomplete:
      return sourceName +
             " is marked as using separate production audio but the recording it names, or its sync, wasn't stored, "
             "so its clips can't be previewed or exported. Start a new session from these recordings to match their "
             "audio again.";
    case ProductionAudioSourceError::Kind::selectionInProgress:
      return "Audio matching is still deciding which recording " + sourceName +
             " is heard through. Try again when it finishes.";
  }
  // Reached only by a value outside the enumeration, as each kind returns from the switch.
  return {};
}

// NaN and infinity become 0, meaning no shift or no drift, so they cannot spread through later
// time arithmetic.
double finiteAudioValue(double value) { return std::isfinite(value) ? value : 0; }

// Dot segments removed, as two spellings of one file compare.
std::filesystem::path standardized(const std::filesystem::path& url) { return url.lexically_normal(); }

}  // namespace

// The base class is initialized first, so describe() reads both strings before they are moved into
// the members.
ProductionAudioSourceError::ProductionAudioSourceError(Kind kind, std::string sourceName, std::string path)
    : std::runtime_error(describe(kind, sourceName, path)),
      kind_(kind),
      sourceName_(std::move(sourceName)),
      path_(std::move(path)) {}

ProductionAudioSourceError ProductionAudioSourceError::mediaMissing(std::string sourceName, std::string path) {
  return ProductionAudioSourceError(Kind::mediaMissing, std::move(sourceName), std::move(path));
}

ProductionAudioSourceError ProductionAudioSourceError::selectionIncomplete(std::string sourceName) {
  return ProductionAudioSourceError(Kind::selectionIncomplete, std::move(sourceName), {});
}

ProductionAudioSourceError ProductionAudioSourceError::selectionInProgress(std::string sourceName) {
  return ProductionAudioSourceError(Kind::selectionInProgress, std::move(sourceName), {});
}

// Inside the parentheses offset and driftRate mean the parameters, so the members receive the
// cleaned values.
ProductionAudioSource::ProductionAudioSource(std::optional<Uuid> assetID, std::filesystem::path url, double offset,
                                             double driftRate)
    : assetID(assetID), url(std::move(url)), offset(finiteAudioValue(offset)), driftRate(finiteAudioValue(driftRate)) {}

// The error_code overload does not throw on a failed lookup, such as a folder that may not be
// read; the file then counts as absent.
bool ProductionAudioSource::fileExistsOnDisk(const std::filesystem::path& url) {
  std::error_code error;
  return std::filesystem::exists(url, error);
}

std::optional<ProductionAudioSource> ProductionAudioSource::resolve(const SourceAsset& video,
                                                                    const PlaybackURL& playbackURL,
                                                                    const FileExists& fileExists) {
  using State = SourceAsset::AutomaticAudioSelectionState;
  // A selection still in progress throws instead of falling back to the video's own sound, because
  // the answer may yet change. Only a finished selection goes on to the checks below.
  switch (video.automaticAudioSelectionState) {
    case State::selecting: throw ProductionAudioSourceError::selectionInProgress(video.displayName);
    case State::notStarted:
    case State::skipped: return std::nullopt;
    case State::selected: break;
  }
  std::optional<std::filesystem::path> url;
  if (video.defaultAudioSourceAssetID && playbackURL) url = playbackURL(*video.defaultAudioSourceAssetID);
  // The stored path is the fallback for a missing asset id, a missing callback, or a callback that
  // yields no location.
  if (!url && video.defaultAudioSourceMediaPath) url = std::filesystem::path(*video.defaultAudioSourceMediaPath);
  if (!url) throw ProductionAudioSourceError::selectionIncomplete(video.displayName);
  // A video selected as its own source plays its own sound. This comes before the offset and
  // existence checks, so such a video needs neither. The comparison is by text only: /a/b/../c.mov
  // equals /a/c.mov, but links are not followed.
  if (standardized(*url) == standardized(video.url)) return std::nullopt;
  if (!video.defaultAudioSourceOffset) throw ProductionAudioSourceError::selectionIncomplete(video.displayName);
  // A supplied fileExists replaces the disk lookup entirely. It is asked last, so a file is
  // reported missing only when the selection is otherwise complete.
  const bool exists = fileExists ? fileExists(*url) : fileExistsOnDisk(*url);
  if (!exists) throw ProductionAudioSourceError::mediaMissing(video.displayName, url->string());
  return ProductionAudioSource(video.defaultAudioSourceAssetID, *url, *video.defaultAudioSourceOffset,
                               video.defaultAudioSourceDriftRate);
}

namespace ProductionAudioCoverage {

// Finds the recorder's clips that lie wholly within the stretch of one video heard through that
// recorder. Results keep the order of the clips, with at most one entry for each clip passed in.
std::vector<Covered> covered(const std::vector<ClipCandidate>& automatic, const Uuid& recorderID,
                             const std::vector<SourceAsset>& sources) {
  struct Span {
    double start;
    double end;
    Uuid videoID;
  };
  std::vector<Span> spans;
  for (const SourceAsset& source : sources) {
    // An absent audio source id also differs from recorderID, so a video known only by a stored
    // path is skipped here.
    if (source.id == recorderID || source.kind != MediaFile::Kind::video ||
        source.automaticAudioSelectionState != SourceAsset::AutomaticAudioSelectionState::selected ||
        source.defaultAudioSourceAssetID != recorderID || !source.defaultAudioSourceOffset)
      continue;
    const double start = *source.defaultAudioSourceOffset;
    // Drift stretches the video's length on the recorder's clock: offset 10, drift 0.001 and
    // duration 100 give a span from 10 to 110.1. A clip from 105 to 110 is covered, one from 105
    // to 111 is not.
    spans.push_back({start, start + (1 + source.defaultAudioSourceDriftRate) * source.duration, source.id});
  }
  std::vector<Covered> result;
  for (const ClipCandidate& clip : automatic) {
    // Both ends are inclusive, and the first matching video in the order of sources wins. Spans
    // are not joined: with 10 to 60 and 50 to 110, a clip from 40 to 70 fits neither and stays
    // uncovered.
    const auto span = std::find_if(spans.begin(), spans.end(), [&](const Span& candidate) {
      return candidate.start <= clip.start && clip.end <= candidate.end;
    });
    if (span != spans.end()) result.push_back({clip.id, span->videoID});
  }
  return result;
}

std::vector<std::string> details(const std::vector<Covered>& entries, const std::vector<ClipCandidate>& clips,
                                 const std::vector<SourceAsset>& sources) {
  // Both maps point into the caller's vectors, which must not change while the maps are in use.
  // For a repeated id, try_emplace keeps the first element.
  std::unordered_map<Uuid, const ClipCandidate*> clipsByID;
  for (const ClipCandidate& clip : clips) clipsByID.try_emplace(clip.id, &clip);
  std::unordered_map<Uuid, const SourceAsset*> sourcesByID;
  for (const SourceAsset& source : sources) sourcesByID.try_emplace(source.id, &source);

  struct Line {
    double start;
    std::string text;
  };
  std::vector<Line> lines;
  for (const Covered& entry : entries) {
    const auto clip = clipsByID.find(entry.clipID);
    const auto video = sourcesByID.find(entry.videoID);
    // An entry whose clip or video is no longer in the lists gives no line, so the result can be
    // shorter than entries.
    if (clip == clipsByID.end() || video == sourcesByID.end()) continue;
    const ClipCandidate& found = *clip->second;
    lines.push_back({found.start, found.title.value_or("Untitled") + " (" + TranscriptReader::Source::clock(found.start) +
                                      "\u2013" + TranscriptReader::Source::clock(found.end) +
                                      ") \u2014 not added: \u201C" + video->second->displayName +
                                      "\u201D plays this recording as its sound and covers this stretch, so its clips "
                                      "carry this speech."});
  }
  // By start; a start that is not a number goes last.
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
    // A plain < with NaN would break the ordering std::stable_sort requires. Here two NaN starts
    // count as equal, and equal starts keep the order of entries.
    if (std::isnan(a.start) || std::isnan(b.start)) return !std::isnan(a.start) && std::isnan(b.start);
    return a.start < b.start;
  });
  std::vector<std::string> texts;
  texts.reserve(lines.size());
  for (Line& line : lines) texts.push_back(std::move(line.text));
  return texts;
}

}  // namespace ProductionAudioCoverage

}  // namespace dedava
