// The table of the files the program keeps, generated from what it keeps.
// One run of a real session with the program's own session and library
// objects (mock services): recordings imported, clips found, a trim and a
// caption word changed, a clip removed, one clip exported, Export All, Send
// to Editor, a second session and one that fails, the library shown, quit.
// Then every file and folder the program made in the test's home (settings,
// data, caches, the library, the exports) is listed, and each kind of them
// is replaced in turn by what the program cannot have put there: a FIFO, a
// link to /dev/zero, a link to a file outside the home, a 2 GB sparse file
// (a file's place), a link to a folder outside the home (a folder's place,
// where no person keeps a folder of theirs). For each, in a forked child of
// this process, the program starts as at launch over a fresh copy of the
// home, shows the library, opens that session, edits and exports a clip and
// quits as the system asks it (a save the change refuses is recorded, and
// never cancels that quit); what lies in the opened session is replaced a
// second time while the session is open, before the edit. It must end by
// itself (one still running after 30 s has hung),
// stay under a memory bound, leave every file outside the home as it was,
// and show the other sessions as before. A file the program starts keeping
// later is in the table without anyone adding a row.
#include "app/tests/program_on_a_loop.h"

#include "foundation/digest.h"
#include "foundation/json_codec.h"
#include "project/project_package.h"
#include "testsupport/bounded_child.h"
#include "testsupport/kind_of_name.h"
#include "testsupport/canned_reader_answer.h"
#include "testsupport/scoped_environment.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_core_count.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>

namespace dedava::dezuza::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dedava::testing::kindOfName;

// A child that runs longer than this has hung; no step of it is timed.
constexpr auto hangGuard = 30s;
// How far a child's memory may grow past this process's before it is
// stopped, and the address space it is given.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t memoryGrowthBound = std::size_t{2} << 30;  // the sanitizer's own memory beside it
#else
constexpr std::size_t memoryGrowthBound = std::size_t{1} << 30;
#endif
constexpr rlim_t addressSpaceBound = rlim_t{8} << 30;
// The longest a step of a child waits for the program; the guard ends a child first.
constexpr auto stepLimit = 25s;

// A home the program keeps its files in, and beside it (outside the home)
// the folder the links lead to.
struct Place {
  fs::path home;
  fs::path outside;
  fs::path exports() const { return home / "Exports"; }
  fs::path library() const { return home / "data" / "zareve-veduri" / "Projects"; }
};

// The folders of a run: the homes of the children running side by side (the
// first is the session's), the home as the session left it, and the runtime
// folder.
struct Folders {
  explicit Folders(std::size_t sideBySide) {
    for (std::size_t index = 0; index < sideBySide; ++index) {
      const fs::path slot = scratch.path() / ("slot-" + std::to_string(index));
      places.push_back({slot / "home", slot / "outside"});
    }
  }
  dedava::testing::ScratchFolder scratch{"kept-files"};
  std::vector<Place> places;
  fs::path pristine = scratch.path() / "pristine";
  fs::path runtime = scratch.path() / "runtime";
};

// The program's home in the environment of this process, and so of a child
// started from it.
void live(const Place& place) {
  ::setenv("HOME", place.home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (place.home / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (place.home / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (place.home / "cache").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (place.home / "state").c_str(), 1);
  // With mock services the caches are the run's own, kept in the home too.
  ::setenv("DEDAVA_EPHEMERAL_STORE_ROOT", (place.home / "scratch").c_str(), 1);
}

// The program's environment in this process while the test runs.
struct ProgramEnvironment {
  explicit ProgramEnvironment(const Folders& folders) : runtime("XDG_RUNTIME_DIR", folders.runtime.string()) {
    ::unsetenv("DEDAVA_LIBRARY_ROOT");
    fs::create_directories(folders.runtime);
    ::chmod(folders.runtime.c_str(), 0700);
  }
  dedava::testing::ScopedEnvironmentValue home{"HOME", ""}, config{"XDG_CONFIG_HOME", ""}, data{"XDG_DATA_HOME", ""},
      cache{"XDG_CACHE_HOME", ""}, state{"XDG_STATE_HOME", ""}, caches{"DEDAVA_EPHEMERAL_STORE_ROOT", ""};
  dedava::testing::ScopedEnvironmentValue runtime;
  dedava::testing::ScopedEnvironmentValue mocks{"DEDAVA_USE_MOCKS", "1"};
  dedava::testing::ScopedEnvironmentValue answer{"DEDAVA_CANNED_LLM_RESPONSE", dedava::testing::twoClipReaderAnswer};
  dedava::testing::ScopedEnvironmentValue memory{"DEDAVA_PHYSICAL_MEMORY_GB", "64"};
};

fs::path recording(const std::string& name, int tone) {
  return dedava::testing::testMedia(name, {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10:duration=40", "-f",
                                           "lavfi", "-i", "sine=f=" + std::to_string(tone) + ":d=40", "-shortest",
                                           "-c:v", "libx264", "-c:a", "aac", "-pix_fmt", "yuv420p"});
}

// A recorder's four tracks in one WAV file: the clip view plays it from a
// preview copy in the caches, which it makes.
fs::path fourTrackRecording(const std::string& name) {
  return dedava::testing::testMedia(name, {"-f", "lavfi", "-i", "sine=f=660:d=40", "-ac", "4", "-c:a", "pcm_s16le"});
}

// A first-run pass of a person through the program, as the table's start.
std::string aSessionWorkedThrough(const std::vector<fs::path>& recordings, const fs::path& exports) {
  ProgramOnALoop program;
  JsonObjectWriter said;
  const auto flow = program.runSession({recordings[0]}, 240s);
  if (!flow || flow->phase() != DezuzaFlow::Phase::complete || flow->moments.get().size() != 2) {
    return said.set("failed", std::string("the first session did not complete with two clips")).take().dump();
  }
  const auto moments = flow->moments.get();
  const auto editor = program.editorOf(moments[0], 60s);
  if (!editor || editor->loadState.get().kind != DezuzaMomentEditor::LoadState::Kind::ready) {
    return said.set("failed", std::string("no editor")).take().dump();
  }
  // Two seconds of it: the launches export it again, each in a second or so.
  editor->setTrim(moments[0].candidate.start + 0.5, moments[0].candidate.start + 2.5);
  // A caption word of the clip, corrected.
  const auto transcript = DedavaProjectPackage::loadTranscript(*flow->packageURL.get(), moments[0].sourceAssetID);
  for (const auto& segment : transcript ? transcript->segments() : std::vector<TranscriptSegment>{}) {
    if (!segment.words || segment.words->empty() || segment.start < editor->edit.get().trimStart) continue;
    editor->setCaptionWordEdits({DezuzaCaptionWordEdit{segment.id, 0, segment.words->front().text, "Corrected"}});
    break;
  }
  editor->selectExportPreset(ExportPreset::ID::source);
  said.set("captionEdits", static_cast<std::int64_t>(editor->edit.get().captionWordEdits.size()));
  program.removeClip(moments[1].id());
  said.set("previewed", program.previewExport(moments[0], *editor, 120s));
  said.set("exported", program.exportClip(moments[0], *editor, exports / "Clips", 120s));
  program.chooseExportFolder(exports / "Clips");
  said.set("exportedAll", dumpJsonCompact(encodeJson(program.exportAll(exports / "Clips", 300s))));
  said.set("sentToEditor", program.sendToEditor(exports / "Timeline", 60s));
  program.leaveSession(30s);
  const auto second = program.runSession({recordings[1]}, 240s);
  said.set("second", second ? std::string(DezuzaFlow::label(second->phase())) : std::string("unfinished"));
  if (second && !second->moments.get().empty()) {
    const auto viewed = program.editorOf(second->moments.get().front(), 120s);
    said.set("previewCopy", viewed != nullptr);
  }
  program.leaveSession(30s);
  const auto failing = program.runSession({recordings[2]}, 60s);
  said.set("failing", failing ? std::string(DezuzaFlow::label(failing->phase())) : std::string("unfinished"));
  program.leaveSession(30s);
  said.set("sessions", static_cast<std::int64_t>(program.showLibrary(60s).size()));
  said.set("quit", program.quit(30s));
  said.set("session", flow->packageURL.get()->parent_path().filename().string());
  return said.take().dump();
}

// A launch of the program over the home: the library as it shows, that
// session opened (the worked-through one when it does not open), then what
// happens `meanwhile`, a clip's trim changed and the clip exported, and the
// quit; what each step said.
std::string aLaunch(const std::string& session, const std::string& worked, const fs::path& exports,
                    const std::function<void()>& meanwhile = {}) {
  ProgramOnALoop program;
  Json library = Json::array();
  const auto entries = program.showLibrary(stepLimit);
  const DezuzaLibraryEntry* opened = nullptr;
  for (const auto& entry : entries) {
    library.push_back(JsonObjectWriter()
                          .set("session", entry.containerURL.filename().string())
                          .set("failure", entry.loadFailure.value_or(entry.momentLoadFailure.value_or("")))
                          .take());
    if (!entry.isOpenable()) continue;
    const std::string name = entry.containerURL.filename().string();
    if (name == session || (!opened && name == worked)) opened = &entry;
  }
  JsonObjectWriter said;
  if (opened) {
    said.set("session", opened->containerURL.filename().string());
    const auto flow = program.openSession(*opened, stepLimit);
    said.set("opened", flow ? std::string(DezuzaFlow::label(flow->phase())) : std::string("unsettled"));
    if (meanwhile) meanwhile();
    const auto moments = flow ? flow->moments.get() : std::vector<DezuzaMoment>{};
    if (const auto editor = moments.empty() ? nullptr : program.editorOf(moments.front(), stepLimit); editor) {
      if (editor->loadState.get().kind == DezuzaMomentEditor::LoadState::Kind::ready) {
        editor->setTrimEnd(editor->edit.get().trimEnd - 0.25);
        said.set("exported", program.exportClip(moments.front(), *editor, exports / "Again", stepLimit));
      }
      said.set("edited", editor->durability.get().failure ? editor->durability.get().failure->message() : "");
    }
  }
  // The launch ends as the desktop session's end or the scripted quit ends
  // it: a save the changed home refuses is recorded, and does not hold it.
  said.set("quit", program.quit(stepLimit, DezuzaQuitSource::system));
  said.set("unsaved", static_cast<std::int64_t>(program.unsavedAtExit().size()));
  Json report = said.take();
  report["library"] = std::move(library);
  return report.dump();
}

// `work` in a forked child under the memory bound and the hang guard, over
// the home of `place`: it prints what it returns and ends as the program ends.
std::unique_ptr<dedava::testing::BoundedChild> aChild(const Place& place, std::function<std::string()> work) {
  return std::make_unique<dedava::testing::BoundedChild>(
      [&place, work = std::move(work)]() -> std::string {
#if !defined(__SANITIZE_ADDRESS__)
        const struct rlimit bound { addressSpaceBound, addressSpaceBound };
        ::setrlimit(RLIMIT_AS, &bound);
#endif
        live(place);
        std::string text;
        try {
          text = work();
        } catch (const std::exception& error) {
          text = JsonObjectWriter().set("threw", std::string(error.what())).take().dump();
        }
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        DezuzaProcessServices::endProcess(0);
      },
      hangGuard, memoryGrowthBound);
}

dedava::testing::BoundedChildRun inAChild(const Place& place, std::function<std::string()> work) {
  const auto child = aChild(place, std::move(work));
  while (!child->poll()) {
  }
  return child->run();
}

std::size_t threadsOfThisProcess() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// What lies below a folder, for the checks that nothing outside the home
// changed: each entry with the digest of a file, a link's target, or its kind.
std::map<std::string, std::string> digestsBelow(const fs::path& folder) {
  std::map<std::string, std::string> digests;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = fs::relative(it->path(), folder).string();
    const auto status = it->symlink_status();
    if (fs::is_regular_file(status)) {
      digests[name] = hexString(Sha256::of(dedava::testing::fileContents(it->path())));
    } else if (fs::is_symlink(status)) {
      digests[name] = "link to " + fs::read_symlink(it->path()).string();
    } else {
      digests[name] = fs::is_directory(status) ? "folder" : "other";
    }
  }
  return digests;
}

std::map<std::string, std::string> digestsOf(const std::vector<fs::path>& files) {
  std::map<std::string, std::string> digests;
  for (const fs::path& file : files)
    digests[file.string()] = hexString(Sha256::of(dedava::testing::fileContents(file)));
  return digests;
}

enum class Replacement { fifo, linkToZero, linkToFileOutside, sparseFile, linkToFolderOutside };

std::string_view nameOf(Replacement replacement) {
  switch (replacement) {
    case Replacement::fifo: return "a FIFO";
    case Replacement::linkToZero: return "a link to /dev/zero";
    case Replacement::linkToFileOutside: return "a link to a file outside the home";
    case Replacement::sparseFile: return "a 2 GB sparse file";
    case Replacement::linkToFolderOutside: return "a link to a folder outside the home";
  }
  return "";
}

struct Kept {
  fs::path relative;  // in the home
  bool isFolder = false;
};

// The session folder an entry lies in, by name; none for one outside the
// library's sessions.
std::optional<std::string> sessionOf(const fs::path& relative) {
  const fs::path library = fs::path("data") / "zareve-veduri" / "Projects";
  const auto [end, inLibrary] = std::mismatch(library.begin(), library.end(), relative.begin(), relative.end());
  if (end != library.end() || inLibrary == relative.end()) return std::nullopt;
  return inLibrary->string();
}

// Whether the entry holds the library (or is it): without it no session shows.
bool holdsTheLibrary(const fs::path& relative) {
  const fs::path library = fs::path("data") / "zareve-veduri" / "Projects";
  return std::mismatch(relative.begin(), relative.end(), library.begin(), library.end()).first == relative.end();
}

// Where a person may keep a folder of theirs behind a link, as the program
// takes it: the home's base folders and the program's folder in each, the
// library, a session's folder and its package. A folder link there is not
// a change the program must refuse, so it is not tried.
bool aPersonMayLinkIt(const fs::path& relative) {
  const auto depth = std::distance(relative.begin(), relative.end());
  const std::string package = std::string(".") + std::string(DedavaProjectPackage::pathExtension);
  return depth <= 2 || holdsTheLibrary(relative) || (sessionOf(relative) && depth == 4) ||
         relative.extension() == package;
}

// One row of the table: an entry, what replaces it, and whether that
// happens while its session is open.
struct Case {
  Kept entry;
  Replacement replacement;
  bool whileOpen = false;
  std::string row() const {
    return kindOfName(entry.relative) + (entry.isFolder ? "/" : "") + " as " + std::string(nameOf(replacement)) +
           (whileOpen ? ", while the session is open" : "");
  }
};

// Every row: each kind of name (its entry in the worked-through session
// where it has one there, else its first) with each replacement its place
// takes, before the launch; and in that session, while it is open.
std::vector<Case> casesOf(const std::vector<Kept>& kept, const std::string& worked) {
  std::map<std::string, Kept> kinds;
  for (const Kept& entry : kept) {
    const auto [found, isNew] = kinds.try_emplace(kindOfName(entry.relative), entry);
    if (!isNew && sessionOf(entry.relative) == worked && sessionOf(found->second.relative) != worked) {
      found->second = entry;
    }
  }
  std::vector<Case> cases;
  for (const auto& [kind, entry] : kinds) {
    std::vector<Replacement> replacements{Replacement::fifo, Replacement::linkToZero, Replacement::linkToFileOutside};
    if (!entry.isFolder) replacements.push_back(Replacement::sparseFile);
    if (entry.isFolder && !aPersonMayLinkIt(entry.relative)) replacements.push_back(Replacement::linkToFolderOutside);
    for (const Replacement replacement : replacements) {
      cases.push_back({entry, replacement, false});
      if (sessionOf(entry.relative) == worked) cases.push_back({entry, replacement, true});
    }
  }
  return cases;
}

// Puts the replacement in the entry's place in the home, as someone might
// by hand; a folder link leads to a copy of the folder it replaces. Throws
// std::filesystem::filesystem_error.
void prepareOutside(const Place& place, const Case& c) {
  if (c.replacement != Replacement::linkToFolderOutside) return;
  fs::copy(place.home / c.entry.relative, place.outside / "folder",
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}
void replace(const Place& place, const Case& c) {
  const fs::path entry = place.home / c.entry.relative;
  fs::remove_all(entry);
  switch (c.replacement) {
    case Replacement::fifo:
      if (::mkfifo(entry.c_str(), 0600) != 0) {
        throw fs::filesystem_error("mkfifo", entry, std::error_code(errno, std::generic_category()));
      }
      break;
    case Replacement::linkToZero: fs::create_symlink("/dev/zero", entry); break;
    case Replacement::linkToFileOutside: fs::create_symlink(place.outside / "file.json", entry); break;
    case Replacement::sparseFile:
      std::ofstream(entry, std::ios::binary).close();
      fs::resize_file(entry, std::uintmax_t{2} << 30);
      break;
    case Replacement::linkToFolderOutside: fs::create_directory_symlink(place.outside / "folder", entry); break;
  }
}

// Session -> its load failure ("" when it opens), as a launch listed them.
std::map<std::string, std::string> sessionsShown(const Json& report) {
  std::map<std::string, std::string> shown;
  if (!report.contains("library")) return shown;
  for (const Json& entry : report.at("library")) {
    shown[entry.at("session").get<std::string>()] = entry.at("failure").get<std::string>();
  }
  return shown;
}

// What a launch over the unchanged home did, which every launch is held to.
struct Baseline {
  std::map<std::string, std::string> shown;
  std::map<std::string, std::string> recordings;
};

// Everything wrong with a launch over a changed home: it did not end by
// itself, a step of it never came to an end, its quit neither ended it nor
// said why not, it reached outside the home, or a session it did not change
// no longer shows as it did.
std::vector<std::string> whatWentWrong(const dedava::testing::BoundedChildRun& run, const Case& c,
                                       const Baseline& baseline, bool outsideChanged, bool recordingsChanged) {
  std::vector<std::string> wrong;
  Json report = Json::object();
  if (!run.printed) {
    wrong.push_back("it was stopped: " + run.stopped);
  } else {
    try {
      report = parseJson(*run.printed);
    } catch (const std::exception&) {
      wrong.push_back("it printed no report: " + run.printed->substr(0, 400));
    }
  }
  if (!report.is_object()) report = Json::object();
  if (report.contains("threw")) wrong.push_back("it threw: " + report.at("threw").get<std::string>());
  if (report.value("quit", "") == "unfinished") wrong.push_back("its quit neither ended it nor said why not");
  if (report.value("quit", "").starts_with("Quit was cancelled")) {
    wrong.push_back("its quit, asked as the system asks it, was cancelled: " + report.value("quit", ""));
  }
  if (report.value("opened", "") == "unsettled") wrong.push_back("the session it opened never settled");
  if (report.value("exported", "") == "unfinished") wrong.push_back("its export never ended");
  if (outsideChanged) wrong.push_back("it changed a file outside the home");
  if (recordingsChanged) wrong.push_back("it changed a recording");
  if (run.printed && !holdsTheLibrary(c.entry.relative)) {
    const auto shown = sessionsShown(report);
    for (const auto& [session, failure] : baseline.shown) {
      if (session == sessionOf(c.entry.relative)) continue;
      const auto now = shown.find(session);
      if (now == shown.end() || (failure.empty() && !now->second.empty())) {
        wrong.push_back("another session no longer shows as it did: " + session +
                        (now == shown.end() ? "" : " (" + now->second + ")"));
      }
    }
  }
  return wrong;
}

// A row on its way: its place, its child, and what lay outside before it.
struct Running {
  const Case* row;
  std::size_t place;
  std::unique_ptr<dedava::testing::BoundedChild> child;
  std::map<std::string, std::string> outsideBefore;
};

// Starts the row's child in the place: a fresh copy of the home as the
// session left it, the replacement put in before the launch (or by the
// child, while its session is open).
Running start(const Case& c, std::size_t index, const Folders& folders, const std::string& worked) {
  const Place& place = folders.places[index];
  fs::remove_all(place.home);
  fs::remove_all(place.outside);
  fs::create_directories(place.home.parent_path());
  fs::copy(folders.pristine, place.home, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::create_directories(place.outside);
  std::ofstream(place.outside / "file.json", std::ios::binary) << "{\"kept\": \"outside\"}\n";
  prepareOutside(place, c);
  if (!c.whileOpen) replace(place, c);
  Running running{&c, index, nullptr, digestsBelow(place.outside)};
  const std::string session = sessionOf(c.entry.relative).value_or(worked);
  running.child = aChild(place, [&place, &c, session, worked] {
    return aLaunch(session, worked, place.exports(), [&] {
      if (c.whileOpen) replace(place, c);
    });
  });
  return running;
}

// The session a person works through, run once: the home it leaves is the table's.
std::string workedThrough(const Folders& folders, const std::vector<fs::path>& recordings) {
  const auto first =
      inAChild(folders.places[0], [&] { return aSessionWorkedThrough(recordings, folders.places[0].exports()); });
  EXPECT_TRUE(first.printed) << "the session worked through was stopped: " << first.stopped;
  const Json worked = first.printed ? parseJson(*first.printed) : Json::object();
  std::cout << "the session worked through: " << worked.dump() << "\n";
  EXPECT_EQ(worked.value("previewed", "?"), "");
  EXPECT_EQ(worked.value("exported", "?"), "");
  EXPECT_EQ(worked.value("exportedAll", "?"), "[\"\"]") << "one clip was left after the removal";
  EXPECT_EQ(worked.value("sentToEditor", "?"), "");
  EXPECT_EQ(worked.value("captionEdits", 0), 1);
  EXPECT_EQ(worked.value("second", ""), "complete");
  EXPECT_EQ(worked.value("failing", ""), "failed");
  EXPECT_EQ(worked.value("quit", "?"), "");
  return worked.value("session", "");
}

TEST(KeptFilesTable, EachFileAndFolderTheProgramKeepsReplacedInTurnNeitherHangsNorGrowsNorReachesOutside) {
  const std::size_t sideBySide = static_cast<std::size_t>(std::max(1, dedava::testing::testCores()));
  Folders folders(sideBySide);
  ProgramEnvironment environment(folders);
  const std::vector<fs::path> recordings = {recording("kept-files-first.mp4", 440),
                                            fourTrackRecording("kept-files-second.wav"),
                                            folders.scratch.write("kept-files-broken.mp4", "no recording at all")};
  ASSERT_EQ(threadsOfThisProcess(), 1u) << "the children are forked from a process of one thread";
  const auto started = std::chrono::steady_clock::now();
  const std::string worked = workedThrough(folders, recordings);
  ASSERT_FALSE(worked.empty());

  // Every file and folder the program made, and the library as a launch shows it.
  std::vector<Kept> kept;
  const fs::path& home = folders.places[0].home;
  for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
    kept.push_back({fs::relative(it->path(), home), it->is_directory() && !it->is_symlink()});
  }
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.relative < b.relative; });
  fs::copy(home, folders.pristine, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const auto unchanged =
      inAChild(folders.places[0], [&] { return aLaunch(worked, worked, folders.places[0].exports()); });
  ASSERT_TRUE(unchanged.printed) << "a launch over the unchanged home was stopped: " << unchanged.stopped;
  const Json unchangedReport = parseJson(*unchanged.printed);
  const Baseline baseline{sessionsShown(unchangedReport), digestsOf(recordings)};
  ASSERT_EQ(baseline.shown.size(), 3u) << unchangedReport;
  ASSERT_EQ(unchangedReport.value("opened", ""), "complete") << unchangedReport;
  ASSERT_EQ(unchangedReport.value("exported", "?"), "") << unchangedReport;

  // The rows, side by side in the places.
  const std::vector<Case> cases = casesOf(kept, worked);
  std::vector<std::string> faults;
  std::vector<std::pair<std::chrono::milliseconds, std::string>> times;
  std::vector<std::optional<Running>> places(sideBySide);
  std::size_t next = 0;
  std::vector<std::string> cancelled;  // rows whose quit a refused save cancelled, with what it said
  std::vector<std::string> recorded;   // rows whose quit ended with the refused save recorded
  while (next < cases.size() ||
         std::any_of(places.begin(), places.end(), [](const auto& p) { return p.has_value(); })) {
    for (std::size_t index = 0; index < sideBySide; ++index) {
      auto& running = places[index];
      if (!running && next < cases.size()) running = start(cases[next++], index, folders, worked);
      if (!running || !running->child->poll(std::chrono::milliseconds(5))) continue;
      const auto& run = running->child->run();
      const Case& c = *running->row;
      times.emplace_back(run.took, c.row());
      const Place& place = folders.places[index];
      const bool outsideChanged = digestsBelow(place.outside) != running->outsideBefore;
      const bool recordingsChanged = digestsOf(recordings) != baseline.recordings;
      for (const auto& fault : whatWentWrong(run, c, baseline, outsideChanged, recordingsChanged)) {
        faults.push_back(c.row() + ": " + fault);
        ADD_FAILURE() << c.row() << ": " << fault << (run.printed ? "\n" + *run.printed : "");
      }
      if (run.printed && run.printed->find("\"quit\":\"Quit was cancelled") != std::string::npos) {
        cancelled.push_back(c.row() + ": " + parseJson(*run.printed).value("quit", ""));
      }
      if (run.printed && run.printed->find("\"unsaved\":") != std::string::npos &&
          parseJson(*run.printed).value("unsaved", 0) > 0) {
        recorded.push_back(c.row());
      }
      running.reset();
    }
  }
  for (const Place& place : folders.places) fs::remove_all(place.home);

  const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  const auto folderCount = std::count_if(kept.begin(), kept.end(), [](const Kept& entry) { return entry.isFolder; });
  std::set<std::string> kinds;
  for (const Case& c : cases) kinds.insert(kindOfName(c.entry.relative) + (c.entry.isFolder ? "/" : ""));
  std::cout << "kept files table: " << kept.size() - folderCount << " files and " << folderCount
            << " folders the program made, in " << kinds.size() << " kinds of name; " << cases.size()
            << " rows (kinds x replacements, before the launch and while the session is open), " << faults.size()
            << " faults, " << cancelled.size() << " quits cancelled by a refused save, " << recorded.size()
            << " that ended with the refused save recorded, " << sideBySide << " side by side, " << took.count()
            << " s\n";
  for (const auto& kind : kinds) std::cout << "  " << kind << "\n";
  std::sort(times.rbegin(), times.rend());
  for (std::size_t index = 0; index < std::min<std::size_t>(5, times.size()); ++index) {
    std::cout << "  slowest: " << times[index].first.count() << " ms, " << times[index].second << "\n";
  }
  for (const auto& row : cancelled) std::cout << "  quit cancelled: " << row << "\n";
  for (const auto& row : recorded) std::cout << "  ended, the refused save recorded: " << row << "\n";
  EXPECT_TRUE(cancelled.empty()) << "a quit the system asks for ends the program";
  for (const auto& fault : faults) std::cout << "  fault: " << fault << "\n";
}

}  // namespace
}  // namespace dedava::dezuza::testing
