/*
 * Finds GoPro chapter files that belong to one recording and has ffmpeg join them into a single
 * mp4 in the media cache. plan groups the given paths and names a joined file for each run of
 * consecutive chapters; prepare then writes the chapter list beside that name. restoreIfMissing
 * later turns the list into the file: it waits at a process-wide gate, checks the list and runs
 * the join, so prepare has to come first. The joined file's folder is named by a digest of the
 * chapters' content hashes, which ties a list read back to the folder it lies in.
 */
#include "media/camera_chapters.h"

#include "foundation/file_url.h"
#include "foundation/cancellation.h"
#include "foundation/format.h"
#include "foundation/durable_file.h"
#include "media/media_probe.h"
#include "media/render_staging.h"
#include "foundation/held_folder.h"
#include "foundation/params_hash.h"
#include "foundation/core_log.h"
#include "foundation/volume_free_space.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

namespace dedava {

namespace fs = std::filesystem;

namespace {

// A manifest lists a handful of paths; anything larger is not one of ours.
constexpr std::size_t kLargestManifestBytes = 1024 * 1024;

// The manifest holds one path per line and its quoting covers only the single quote, so a path
// with a line break would be read back as broken lines.
bool hasLineBreak(const fs::path& path) { return path.string().find_first_of("\r\n") != std::string::npos; }

// What must be equal in all chapters of a set for a stream copy to be sound.
struct Format {
  std::optional<std::string> videoCodec;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  // Compared element by element, so the same codecs in another order or number make two chapters
  // differ.
  std::vector<std::string> audioCodecs;
  bool operator==(const Format&) const = default;
};

// Width and height stay unset when the probe gives no video properties; two chapters that both
// lack them still compare equal.
Format formatOf(const FFmpegTool::ProbeResult& probe) {
  Format format{probe.videoCodec, std::nullopt, std::nullopt, probe.audioCodecs};
  if (probe.videoProperties) {
    format.width = probe.videoProperties->width;
    format.height = probe.videoProperties->height;
  }
  return format;
}

// The first chapter's format, which also picks the codec tag in joinCommand, and the summed length
// that the joined file is measured against.
struct ProbedChapters {
  Format reference;
  double totalSeconds = 0;
};

// Probes the chapters in order and stops at the first whose format differs from that of chapter 0,
// so the error names that pair.
ProbedChapters probeChapters(const std::vector<fs::path>& chapters, const std::string& name,
                             const std::stop_token& stopToken) {
  ProbedChapters probed;
  for (std::size_t index = 0; index < chapters.size(); ++index) {
    FFmpegTool::ProbeResult probe = FFmpegTool::probe(chapters[index], stopToken);
    probed.totalSeconds += probe.duration;
    Format format = formatOf(probe);
    if (index == 0) {
      probed.reference = std::move(format);
    } else if (!(format == probed.reference)) {
      throw SpannedRecordingError::mismatchedChapters(name, chapters.front(), chapters[index]);
    }
  }
  return probed;
}

// Checks, probes and joins; the output appears only when everything passed.
void join(const std::vector<fs::path>& chapters, const fs::path& output, const std::stop_token& stopToken) {
  std::string name = lastPathComponent(output);
  std::int64_t chapterBytes = 0;
  for (const auto& chapter : chapters) {
    std::error_code error;
    auto size = fs::file_size(chapter, error);
    // Any failure to read the size, not just an absent file, is reported as a missing chapter.
    if (error) throw SpannedRecordingError::chapterMissing(chapter);
    chapterBytes += static_cast<std::int64_t>(size);
  }
  fs::path folder = output.parent_path();
  auto freeBytes = VolumeFreeSpace::bytes(folder);
  // A folder whose free space is unknown fails the join here, before any chapter is probed or
  // ffmpeg starts.
  if (!freeBytes) {
    throw SpannedRecordingError::joinFailed(name, "free space on " + folder.string() + " can't be measured");
  }
  SpannedRecording::requireFreeSpace(name, chapterBytes, *freeBytes, folder,
                                     VolumeFreeSpace::workingMargin(SpannedRecording::workingMarginBytes));
  ProbedChapters probed = probeChapters(chapters, name, stopToken);

  CoreLog::info("SpannedRecording: joining " + formatInteger(static_cast<std::int64_t>(chapters.size())) +
                " chapters into " + CoreLog::escaped(output.string()));
  FFmpegTool::renderingOutput(
      output,
      [&](const fs::path& staged) {
        const std::filesystem::path ffmpeg = FFmpegTool::requireTool("ffmpeg");
        // ffmpeg reads the list made here from the checked paths, never the
        // stored manifest itself.
        fs::path list = staged.parent_path() / SpannedRecording::manifestFileName;
        // Written beside the staged output, so the stored list in the cache folder stays untouched
        // by the join.
        DurableFile::write(SpannedRecording::manifest(chapters), list);
        auto command = SpannedRecording::joinCommand(ffmpeg.string(), list, staged, probed.reference.videoCodec);
        auto result = FFmpegTool::launch(command.executable, command.arguments, {}, stopToken);
        if (result.status != 0) throw SpannedRecordingError::joinFailed(name, result.stderrTail);
        // A zero exit status is not taken as proof of a whole join: the staged file is probed and
        // its length compared with the sum of the chapters. Throwing from inside this callback is
        // what keeps a short or overlong result from becoming the output.
        double joinedSeconds = FFmpegTool::probe(staged, stopToken).duration;
        if (!SpannedRecording::durationWithinTolerance(joinedSeconds, probed.totalSeconds, chapters.size())) {
          throw SpannedRecordingError::durationMismatch(name, joinedSeconds, probed.totalSeconds);
        }
      },
      stopToken);
}

// The list, read without waiting on a FIFO in its place or reading more
// than a list's worth. A list that is no file, is too long or changed while
// it was read is refused until opening the chapters again writes it anew.
std::string readManifest(const fs::path& manifest, const std::string& name) {
  try {
    return DurableFile::read(manifest, {.limit = kLargestManifestBytes});
  } catch (const DurableFileError& error) {
    // A nonzero error number gets the bare reason. With zero, the message also advises opening the
    // chapters again, because prepare then writes a new list.
    if (error.errorNumber() != 0) {
      throw SpannedRecordingError::joinFailed(name, "its chapter list can't be read: " + error.reason());
    }
    throw SpannedRecordingError::joinFailed(
        name, "its chapter list can't be read (" + error.reason() + "); open the chapters again to join them anew");
  }
}

// The manifest is read back from a cache that may sit on a removable drive,
// so it is outside input: only the chapters this joined file was made from
// are accepted.
void requireTrustworthyChapters(const std::vector<fs::path>& chapters, const fs::path& joined) {
  std::string name = lastPathComponent(joined);
  // Throws on every call, which is why the code after a refuse() can use the value just tested,
  // such as recognised, without another check.
  auto refuse = [&name] {
    throw SpannedRecordingError::joinFailed(name, "its chapter list names files that aren't the chapters of this "
                                                  "recording, so nothing was joined");
  };
  std::optional<SpannedRecording::Chapter> previous;
  for (const auto& chapter : chapters) {
    // Paths must already be in normal form: "/media/../x/GX010012.MP4" is refused even if it leads
    // to a real chapter.
    if (!chapter.is_absolute() || hasLineBreak(chapter) || chapter != chapter.lexically_normal()) refuse();
    auto recognised = SpannedRecording::goProChapter(chapter);
    if (!recognised) refuse();
    // Numbers must rise by exactly one, though the first may be any number: 2, 3, 4 passes, while
    // 1, 3 or 2, 2 is refused. All chapters must also share the first one's folder.
    if (previous && (recognised->recording != previous->recording || recognised->chapter != previous->chapter + 1 ||
                     chapter.parent_path() != chapters.front().parent_path())) {
      refuse();
    }
    previous = recognised;
  }
  // The disk is consulted once all the names have passed. A chapter that is gone gets its own
  // error, since putting it back lets a retry succeed; a directory or device under the name is
  // refused.
  for (const auto& chapter : chapters) {
    std::error_code error;
    auto status = fs::status(chapter, error);
    if (!fs::exists(status)) throw SpannedRecordingError::chapterMissing(chapter);
    if (!fs::is_regular_file(status)) refuse();
  }
  // The folder is named after the chapters' content, the file after the first chapter.
  auto expected = SpannedRecording::joinedURL(chapters, MediaCache::fixed("/"));
  // Just the last two path parts are compared, so the "/" given as cache root above has no
  // influence. Changed chapter content gives another digest and fails on the folder name; expected
  // is empty when a chapter can't be hashed.
  if (!expected || expected->filename() != joined.filename() ||
      expected->parent_path().filename() != joined.parent_path().filename()) {
    refuse();
  }
}

}  // namespace

// Private, so errors are built through the factories below; text becomes what(), while subject and
// detail stay available separately.
SpannedRecordingError::SpannedRecordingError(Kind kind, std::string subject, std::string detail,
                                             const std::string& text)
    : std::runtime_error(text), kind_(kind), subject_(std::move(subject)), detail_(std::move(detail)) {}

SpannedRecordingError SpannedRecordingError::chapterMissing(const fs::path& chapter) {
  return SpannedRecordingError(Kind::chapterMissing, chapter.string(), {},
                               "Chapter " + lastPathComponent(chapter) + " of this GoPro recording is missing from " +
                                   chapter.parent_path().string() + ". Put it back and click Retry.");
}

SpannedRecordingError SpannedRecordingError::insufficientSpace(const std::string& name, std::int64_t neededBytes,
                                                               std::int64_t freeBytes, const fs::path& directory) {
  return SpannedRecordingError(Kind::insufficientSpace, name, {},
                               "Joining the chapters of " + name + " needs " + formatFileSize(neededBytes) +
                                   " free (the chapters plus a working margin) in " + directory.string() +
                                   ", but only " + formatFileSize(freeBytes) +
                                   " is free. Free up space and click Retry.");
}

// An empty detail closes the sentence with a full stop instead of leaving a dangling colon.
SpannedRecordingError SpannedRecordingError::joinFailed(const std::string& name, const std::string& detail) {
  std::string text = "ffmpeg could not join the chapters of " + name + (detail.empty() ? "." : ": " + detail);
  return SpannedRecordingError(Kind::joinFailed, name, detail, text);
}

SpannedRecordingError SpannedRecordingError::durationMismatch(const std::string& name, double joinedSeconds,
                                                              double chaptersSeconds) {
  return SpannedRecordingError(Kind::durationMismatch, name, {},
                               "Joining the chapters of " + name + " gave " + formatFixed(joinedSeconds, 1) +
                                   " s of the chapters' " + formatFixed(chaptersSeconds, 1) +
                                   " s, so the chapters don't continue one another. Open the chapters one at a time "
                                   "to import them as separate recordings.");
}

SpannedRecordingError SpannedRecordingError::mismatchedChapters(const std::string& name, const fs::path& first,
                                                                const fs::path& other) {
  return SpannedRecordingError(Kind::mismatchedChapters, name, {},
                               "The chapters of " + name + " can't be joined: " + lastPathComponent(other) +
                                   " isn't recorded in the same format as " + lastPathComponent(first) +
                                   ". Open the chapters one at a time to import them as separate recordings.");
}

// Recognises a chapter by name alone, without touching the disk. GOPR0012.MP4 gives recording
// GOPR0012, chapter 0; GP010012.MP4 gives the same recording, chapter 1; GX020012.MP4 gives
// GX0012, chapter 2.
std::optional<SpannedRecording::Chapter> SpannedRecording::goProChapter(const fs::path& url) {
  const std::string extension = asciiLowercased(url.extension().string());
  if (extension != ".mp4") return std::nullopt;
  std::string stem = url.stem().string();
  // The fixed length of eight keeps the index and iterator arithmetic below within the stem.
  if (stem.size() != 8) return std::nullopt;
  // Upper case makes gx010012.mp4 and GX020012.MP4 yield the same recording. The cast to unsigned
  // char is needed because toupper is undefined for negative values.
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto digits = [&stem](std::size_t from, std::size_t count) {
    return std::all_of(stem.begin() + from, stem.begin() + from + count, [](char c) { return c >= '0' && c <= '9'; });
  };
  if (stem.starts_with("GOPR") && digits(4, 4)) return Chapter{stem, 0};
  if (!digits(2, 6)) return std::nullopt;
  int chapter = (stem[2] - '0') * 10 + (stem[3] - '0');
  std::string number = stem.substr(4);
  std::string prefix = stem.substr(0, 2);
  if (prefix == "GX" || prefix == "GH") return Chapter{prefix + number, chapter};
  // Maps onto the name of the GOPR file that holds chapter 0, so that file and its GP successors
  // fall into one group.
  if (prefix == "GP") return Chapter{"GOPR" + number, chapter};
  return std::nullopt;
}

// Hashes the chapters in order, so the folder depends on their content and sequence and not on
// where they lie; the file name comes from the first chapter's stem and the count. Both plan and
// requireTrustworthyChapters rely on this giving the same result for the same chapters.
std::optional<fs::path> SpannedRecording::joinedURL(const std::vector<fs::path>& chapters, const MediaCache& cache) {
  if (chapters.empty()) return std::nullopt;
  std::vector<std::string> components = {"1"};
  for (const auto& chapter : chapters) {
    try {
      components.push_back(MediaContentHash::compute(chapter, MediaContentHash::quickWindowBytes));
    } catch (const std::exception&) {
      // One unreadable chapter leaves the set without a name; plan then passes its files through
      // one by one.
      return std::nullopt;
    }
  }
  fs::path folder = cache.location(chapters.front()).directory(MediaCache::Kind::joined) / ParamsHash::digest(components);
  return folder / (chapters.front().stem().string() + " (" + formatInteger(static_cast<std::int64_t>(chapters.size())) +
                   " chapters).mp4");
}

SpannedRecording::Plan SpannedRecording::plan(const std::vector<fs::path>& urls, const MediaCache& cache) {
  using Key = std::pair<std::string, std::string>;  // folder, recording
  std::map<Key, std::vector<std::pair<int, std::size_t>>> groups;
  for (std::size_t index = 0; index < urls.size(); ++index) {
    if (auto chapter = goProChapter(urls[index])) {
      // The folder is part of the key, so equal names in two folders don't mix. Normalising it
      // lets "/a/./b" and "/a/b" count as one.
      Key key{urls[index].parent_path().lexically_normal().string(), chapter->recording};
      groups[key].emplace_back(chapter->chapter, index);
    }
  }

  std::map<std::size_t, ChapterSet> setsByFirstIndex;
  std::set<std::size_t> consumed;
  std::vector<Gap> gaps;
  for (auto& [key, members] : groups) {
    // Stable, so that among files with the same chapter number the one given first stays in front
    // and is the one kept below.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    // Splits the sorted chapters into runs without holes. Numbers 1, 2, 4 give the runs {1, 2} and
    // {4} and one gap from 2 to 4; the lone 4 is then imported as it is. A recording that starts
    // at 2 reports no gap, as nothing comes before it.
    std::vector<std::vector<std::size_t>> runs;
    int previous = 0;
    for (std::size_t position = 0; position < members.size(); ++position) {
      auto [number, index] = members[position];
      if (position == 0) {
        runs.push_back({index});
      } else if (number == previous) {
        continue;  // the first file with a number wins; this one is imported as it is
      } else if (number == previous + 1) {
        runs.back().push_back(index);
      } else {
        gaps.push_back(Gap{urls[runs.back().back()], urls[index]});
        runs.push_back({index});
      }
      previous = number;
    }
    for (const auto& run : runs) {
      if (run.size() < 2) continue;
      std::vector<fs::path> chapters;
      for (std::size_t index : run) chapters.push_back(urls[index]);
      // A path with a line break cannot be written into a manifest.
      if (std::any_of(chapters.begin(), chapters.end(), hasLineBreak)) continue;
      auto joined = joinedURL(chapters, cache);
      if (!joined) continue;
      setsByFirstIndex.emplace(run.front(), ChapterSet{std::move(chapters), *joined});
      // The run's first index is left out because the joined file takes its place in the output.
      // For the input GX020012, GX010012 the run is {1, 0}: index 0 is consumed and the joined
      // file stands at index 1.
      consumed.insert(run.begin() + 1, run.end());
    }
  }

  Plan plan;
  for (std::size_t index = 0; index < urls.size(); ++index) {
    if (consumed.contains(index)) continue;
    if (auto set = setsByFirstIndex.find(index); set != setsByFirstIndex.end()) {
      plan.urls.push_back(set->second.joinedURL);
      plan.sets.push_back(set->second);
    } else {
      plan.urls.push_back(urls[index]);
    }
  }
  std::stable_sort(gaps.begin(), gaps.end(),
                   [](const Gap& left, const Gap& right) { return left.before.string() < right.before.string(); });
  plan.gaps = std::move(gaps);
  return plan;
}

// Leaves an existing joined file and its folder alone; otherwise any earlier list is replaced. No
// joining happens here.
void SpannedRecording::prepare(const ChapterSet& set) {
  std::error_code error;
  if (fs::exists(set.joinedURL, error)) return;
  if (std::any_of(set.chapters.begin(), set.chapters.end(), hasLineBreak)) {
    throw SpannedRecordingError::joinFailed(lastPathComponent(set.joinedURL), "a chapter's path holds a line break");
  }
  fs::path folder = set.joinedURL.parent_path();
  // Undoes the layout made by joinedURL: the digest folder lies in the folder for joined files,
  // which lies in the cache root.
  fs::path root = folder.parent_path().parent_path();
  if (!fs::exists(root, error)) MediaCache::Location{root, true}.createDirectory(MediaCache::Kind::joined);
  HeldFolder::reach(folder, HeldFolder::Missing::create);
  DurableFile::write(manifest(set.chapters), folder / manifestFileName);
}

SpannedRecording::RestoreOutcome SpannedRecording::restoreIfMissing(const fs::path& url,
                                                                    const std::stop_token& stopToken) {
  fs::path manifestPath = url.parent_path() / manifestFileName;
  std::error_code error;
  // Tested before the manifest, so a file that is present needs no list and doesn't wait at the
  // gate.
  if (fs::exists(url, error)) return RestoreOutcome::present;
  if (!fs::exists(manifestPath, error)) return RestoreOutcome::notJoinedFile;

  gate().acquire();
  // Passes the turn on at every way out, thrown errors and cancellation included. Without it, all
  // later callers would wait for a number that is never served.
  struct Release {
    ~Release() { gate().release(); }
  } release;
  if (stopToken.stop_requested()) throw CancelledError();
  // Another caller may have joined it while this one waited.
  if (fs::exists(url, error)) return RestoreOutcome::present;

  std::string name = lastPathComponent(url);
  auto chapterList = chapters(readManifest(manifestPath, name));
  if (chapterList.size() < 2) throw SpannedRecordingError::joinFailed(name, "its chapter list is empty");
  requireTrustworthyChapters(chapterList, url);
  join(chapterList, url, stopToken);
  return RestoreOutcome::joined;
}

// Writes absolute paths in single quotes. A quote inside a path closes the quoting, adds an
// escaped quote and opens it again: it's.mp4 becomes it'\''s.mp4. chapters() reverses exactly this
// form, so the two have to change together.
std::string SpannedRecording::manifest(const std::vector<fs::path>& chapters) {
  std::string text = "ffconcat version 1.0\n";
  for (const auto& chapter : chapters) {
    std::string path = fs::absolute(chapter).string();
    std::string quoted;
    for (char c : path) {
      if (c == '\'') {
        quoted += "'\\''";
      } else {
        quoted += c;
      }
    }
    text += "file '" + quoted + "'\n";
  }
  return text;
}

std::vector<fs::path> SpannedRecording::chapters(std::string_view inManifest) {
  static constexpr std::string_view prefix = "file '";
  std::vector<fs::path> result;
  std::size_t start = 0;
  while (start <= inManifest.size()) {
    std::size_t end = inManifest.find('\n', start);
    if (end == std::string_view::npos) end = inManifest.size();
    std::string_view line = inManifest.substr(start, end - start);
    start = end + 1;
    // Lines that aren't complete file entries, such as the header, are passed over. The length
    // test also rejects a bare "file '", whose one quote would serve as both opening and closing
    // and make the length below wrap around.
    if (line.size() <= prefix.size() || !line.starts_with(prefix) || !line.ends_with('\'')) continue;
    std::string_view quoted = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    std::string path;
    for (std::size_t index = 0; index < quoted.size();) {
      // The four characters stand for one quote, hence the step of 4; everything else is copied
      // unchanged.
      if (quoted.substr(index).starts_with("'\\''")) {
        path += '\'';
        index += 4;
      } else {
        path += quoted[index++];
      }
    }
    result.emplace_back(path);
  }
  return result;
}

// Builds a stream copy without re-encoding. "-safe 0" lets the list hold absolute paths, "V"
// passes over cover pictures, and "?" makes a missing video or audio stream no error. Streams of
// other kinds are not mapped.
FFmpegCommand SpannedRecording::joinCommand(const std::string& ffmpeg, const fs::path& manifest,
                                            const fs::path& output, const std::optional<std::string>& videoCodec) {
  FFmpegCommand command{ffmpeg,
                        {"-nostdin", "-hide_banner", "-y", "-loglevel", "error", "-f", "concat", "-safe", "0",
                         // The concat demuxer opens what the list names: local files only.
                         "-protocol_whitelist", "file", "-i", fs::absolute(manifest).string(), "-map", "0:V:0?",
                         "-map", "0:a?", "-c", "copy"}};
  // Apple's players expect HEVC in mp4 under the hvc1 tag. An unset codec compares unequal and
  // adds nothing.
  if (videoCodec == "hevc") command.arguments.insert(command.arguments.end(), {"-tag:v", "hvc1"});
  // The container is stated outright, so it doesn't depend on the extension of the output path.
  command.arguments.insert(command.arguments.end(), {"-f", "mp4", fs::absolute(output).string()});
  return command;
}

// Exactly enough space passes. Chapters of 8,000,000,000 bytes with the default margin need
// 10,147,483,648.
void SpannedRecording::requireFreeSpace(const std::string& name, std::int64_t chapterBytes, std::int64_t freeBytes,
                                        const fs::path& directory, std::int64_t marginBytes) {
  std::int64_t needed = chapterBytes + marginBytes;
  if (freeBytes < needed) throw SpannedRecordingError::insufficientSpace(name, needed, freeBytes, directory);
}

// Allows a tenth of a second per chapter plus one more, in either direction: three chapters may
// differ by about 0.4 s.
bool SpannedRecording::durationWithinTolerance(double joinedSeconds, double chaptersSeconds,
                                               std::size_t chapterCount) {
  double tolerance = static_cast<double>(chapterCount) * 0.1 + 0.1;
  return std::fabs(joinedSeconds - chaptersSeconds) <= tolerance;
}

// Takes the next number and sleeps until it is served. The first caller draws 0, equal to the
// initial serving_, and goes straight on; the second draws 1 and waits for one release. Each
// acquire needs exactly one release.
void SpannedRecording::JoinGate::acquire() {
  std::unique_lock lock(mutex_);
  std::uint64_t ticket = nextTicket_++;
  turn_.wait(lock, [&] { return serving_ == ticket; });
}

void SpannedRecording::JoinGate::release() {
  {
    std::lock_guard lock(mutex_);
    ++serving_;
  }
  // Wakes all waiters because just one of them holds the number now served; waking a single thread
  // could pick the wrong one and leave the gate stalled.
  turn_.notify_all();
}

SpannedRecording::JoinGate& SpannedRecording::gate() {
  // Created on first use, once even if threads race for it, and shared by all joins in the
  // process.
  static JoinGate shared;
  return shared;
}

}  // namespace dedava
