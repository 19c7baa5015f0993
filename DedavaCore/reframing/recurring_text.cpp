/*
 * Samples a recording at evenly spaced times, reads the text of each still and keeps the lines
 * that come back. Stills are written in small batches to a temporary folder that lives as long as
 * the search, then decoded and handed one by one to the reader under a stall limit. A still that
 * fails is left out of the count, while a stall or a cancellation ends the search. Once all are
 * read, each line is compared with every frame by place and wording.
 */
#include "reframing/recurring_text.h"

#include "foundation/cancellation.h"
#include "foundation/core_log.h"
#include "foundation/format.h"
#include "foundation/held_folder.h"
#include "foundation/locations.h"
#include "foundation/unicode_text.h"
#include "foundation/uuid.h"
#include "media/preview_copies.h"
#include "reframing/analyzer_time_limit.h"
#include "reframing/frame_detectors.h"

#include <algorithm>
#include <cmath>

namespace dedava::ReframeAnalyzer {

namespace {

constexpr int posterCount = 16;
// Keeps the divisor in sameLine above zero.
constexpr double tiny = 2.220446049250313e-16;

// The search's folder, removed (quietly) when the search ends.
class WorkingFolder {
 public:
  // The random name keeps searches running at the same time out of each other's folders.
  WorkingFolder() : path_(Locations::privateTemporary() / ("dedava-recurring-" + Uuid::random().text())) {
    HeldFolder::reach(path_, HeldFolder::Missing::create);
  }
  ~WorkingFolder() {
    // Also runs while an exception unwinds, where a second exception would end the program, hence
    // the quiet removal.
    HeldFolder::removePathQuietly(path_);
  }
  // A copy would delete the folder while the other owner still uses it.
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Normalising first lets a composed and a decomposed accent compare equal. Splitting into whole
// characters makes one differing letter cost one edit, however many bytes it takes.
std::vector<std::string> lowerCharacters(std::string_view text) {
  std::string lower = unicode_text::utf8(unicode_text::nfc(text).toLower());
  std::vector<std::size_t> bounds = unicode_text::characterBoundaries(lower);
  std::vector<std::string> characters;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i)
    characters.push_back(lower.substr(bounds[i], bounds[i + 1] - bounds[i]));
  return characters;
}

// How many posters one ffmpeg run makes: each seek keeps a decoder of its
// own open until the run ends.
constexpr int postersPerRun = 4;

// Makes the posters at the times given, in one ffmpeg run where it can;
// says which were made (none without ffmpeg).
std::vector<bool> makePosters(const std::filesystem::path& source, const std::vector<double>& times,
                              const std::vector<std::filesystem::path>& posters, const std::stop_token& stopToken) {
  try {
    return FFmpegTool::posterFrames(source, times, 1920, posters, stopToken);
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception&) {
    // One entry per poster, because the caller indexes this list by poster.
    return std::vector<bool>(posters.size(), false);
  }
}

// The poster's lines, or none when the poster could not be decoded.
// Stalls and cancellation go through. `name` names its reader in the log.
std::optional<std::vector<ReframeAnalysis::TextLine>> readPoster(const std::filesystem::path& poster, double stallLimit,
                                                                 const TextReader& read,
                                                                 const std::stop_token& stopToken, std::string name) {
  VideoFrame image;
  try {
    image = VideoFrameReader(poster, stopToken).frameAt(0, 1920);
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  try {
    // The closure owns the image and its own copy of the reader, so it refers to no local of this
    // function.
    auto work = [image = std::move(image), read](std::stop_token token) { return read(image, token); };
    return answered<std::vector<ReframeAnalysis::TextLine>>(stallLimit, work, stopToken, std::move(name));
  } catch (const CancelledError&) {
    throw CancelledError();
  } catch (const AnalyzeError& error) {
    // A stalled reader ends the whole search; other analysis errors cost just this frame.
    if (error.kind() == AnalyzeError::Kind::stalled) throw;
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

double similarity(std::string_view first, std::string_view second) {
  std::vector<std::string> a = lowerCharacters(first), b = lowerCharacters(second);
  if (a.empty() && b.empty()) return 1;
  // Two rows of the edit-distance table are enough, since each row depends on the one before it
  // alone.
  std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    // After the swap the finished row is in previous, which is why the result is read from there.
    std::swap(previous, current);
  }
  // "Live" and "live!" differ by one edit over 5 characters, giving 0.8. If one text is empty the
  // distance equals the other's length and the result is 0.
  return 1.0 - double(previous[b.size()]) / double(std::max(a.size(), b.size()));
}

bool sameLine(const ReframeAnalysis::TextLine& first, const ReframeAnalysis::TextLine& second) {
  FrameRect common = first.bounds.intersection(second.bounds);
  if (common.isEmpty()) return false;
  double unionArea = std::max(first.bounds.area() + second.bounds.area() - common.area(), tiny);
  // Two equal boxes shifted by a quarter of their width share 0.75 of 1.25 and pass with 0.6;
  // shifted by half they share 0.5 of 1.5 and fail with 0.33.
  if (common.area() / unionArea < 0.4) return false;
  return similarity(first.text, second.text) >= 0.6;
}

std::vector<ReframeAnalysis::TextLine> recurringText(const std::filesystem::path& recording, double duration,
                                                     double stallLimit, const TextReader& read,
                                                     const std::stop_token& stopToken) {
  // Written as a negation so that a NaN duration is turned away along with zero and negative ones.
  if (!(duration > 0)) return {};
  WorkingFolder folder;
  std::filesystem::path source = std::filesystem::absolute(recording);
  std::vector<std::vector<ReframeAnalysis::TextLine>> readFrames;
  for (int first = 0; first < posterCount; first += postersPerRun) {
    if (stopToken.stop_requested()) throw CancelledError();
    std::vector<double> times;
    std::vector<std::filesystem::path> posters;
    for (int i = first; i < std::min(first + postersPerRun, posterCount); ++i) {
      // The middle of each of 16 equal slices: for 160 s that is 5, 15 and so on to 155, which
      // avoids the very start and end.
      times.push_back((i + 0.5) * duration / posterCount);
      posters.push_back(folder.path() / (std::to_string(i) + ".jpg"));
    }
    const std::vector<bool> made = makePosters(source, times, posters, stopToken);
    for (std::size_t k = 0; k < posters.size(); ++k) {
      if (stopToken.stop_requested()) throw CancelledError();
      if (!made[k]) continue;
      const std::string name =
          "the text reader at " + formatFixed(times[k], 1) + " s of " + CoreLog::escaped(source.filename().string());
      // A frame read without finding text is still added and counts in the share below; an
      // unreadable one is not.
      if (auto lines = readPoster(posters[k], stallLimit, read, stopToken, name))
        readFrames.push_back(std::move(*lines));
    }
  }
  std::vector<ReframeAnalysis::TextLine> found;
  for (const auto& frameLines : readFrames) {
    for (const auto& line : frameLines) {
      // A line matching one already kept is skipped, so the first wording met stands for all its
      // variants.
      if (std::any_of(found.begin(), found.end(), [&](const auto& kept) { return sameLine(kept, line); })) continue;
      // Counts frames, not lines: two matches in one frame count once, and the line's own frame is
      // included.
      auto seen = std::count_if(readFrames.begin(), readFrames.end(), [&](const auto& lines) {
        return std::any_of(lines.begin(), lines.end(), [&](const auto& other) { return sameLine(line, other); });
      });
      // With all 16 frames read the bar is 4.8, so a line must appear in 5.
      if (double(seen) >= 0.3 * double(readFrames.size())) found.push_back(line);
    }
  }
  return found;
}

std::vector<ReframeAnalysis::TextLine> recurringText(const std::filesystem::path& recording, double duration,
                                                     const std::stop_token& stopToken) {
  TextReader reader = [](const VideoFrame& frame, std::stop_token token) { return readLines(frame, token); };
  return recurringText(recording, duration, 180, reader, stopToken);
}

}  // namespace dedava::ReframeAnalyzer
