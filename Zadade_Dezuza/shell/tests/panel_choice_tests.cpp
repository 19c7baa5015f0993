/*
 * Tests how the state of a file panel becomes the paths it hands over when confirmed. The text of
 * the name field is first resolved against the folder shown, covering relative and whole paths,
 * home shortcuts and quoted lists; then the kind of panel and the last input decide whether that
 * text or the list selection counts. Both tables run against a scratch tree on disk with the home
 * lookup replaced, and compare paths as joined text, so order and spelling matter.
 */
#include "shell/dezuza_panel_choice.h"

#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using Kind = DezuzaPanelChoice::Kind;
using Last = DezuzaPanelChoice::LastInput;

// A home with folders and recordings, a second user's home, on disk.
struct Places {
  // Several names collide with the field's syntax or with each other: "~odd" looks like a home
  // shortcut, the quoted name looks like a quoted list, and "Exports 2" and "talk.mp4 copy" begin
  // with the name of a sibling.
  Places() {
    for (const char* folder :
         {"Exports", "Exports 2", "Videos", "Videos/Talks", "~odd", "quoted \"name\"", "Other/Inside"})
      fs::create_directories(home() / folder);
    scratch.write("home/Videos/talk.mp4", "x");
    scratch.write("home/Videos/talk.mp4 copy", "x");
    fs::create_directories(scratch.path() / "ada");
  }
  fs::path home() const { return scratch.path() / "home"; }
  // The returned object holds a pointer to this Places, so the Places must outlive it. The tests
  // pass it straight into a call while theirs is still in scope.
  DezuzaPanelChoice::FileSystem fileSystem() const {
    DezuzaPanelChoice::FileSystem real = DezuzaPanelChoice::FileSystem::real();
    // An empty user name stands for a bare "~" and gives home, "ada" has a folder beside it, and
    // other names are unknown. Without this replacement the results would depend on the accounts
    // of the machine.
    real.homeOf = [this](const std::string& user) -> std::optional<fs::path> {
      if (user.empty()) return home();
      if (user == "ada") return scratch.path() / "ada";
      return std::nullopt;
    };
    return real;
  }
  // As a member, the folder exists before the constructor body runs, so home() can already be used
  // there.
  dedava::testing::ScratchFolder scratch{"panel-choice"};
};

// Joins the paths in their order with " | ", which lets a failed comparison print both sides
// readably. An empty list becomes "(nothing)" instead of a blank.
std::string shown(const std::vector<fs::path>& places) {
  std::string text;
  for (const fs::path& place : places) text += (text.empty() ? "" : " | ") + place.string();
  return text.empty() ? "(nothing)" : text;
}

// What the name field names: every place as the panel resolves it.
TEST(DezuzaPanelChoice, TheNameFieldNamesWhatThePanelResolves) {
  const Places p;
  const fs::path h = p.home();
  struct Case {
    std::string typed;
    fs::path shownFolder;
    std::vector<fs::path> named;
  };
  // A path need not exist to be named: "Not There" still gives one, and the unknown user in
  // "~nobody-here/x" falls back to a path under the folder shown. "./Videos//Talks/" loses its dot
  // and its extra slashes, but "../Exports" keeps the "..".
  const Case cases[] = {
      {"", h, {}},
      {"Exports", h, {h / "Exports"}},
      {"Exports/", h, {h / "Exports"}},
      {"./Videos//Talks/", h, {h / "Videos" / "Talks"}},
      {"Not There", h, {h / "Not There"}},
      {"../Exports", h / "Videos", {h / "Videos" / ".." / "Exports"}},
      {(h / "Exports").string(), h, {h / "Exports"}},
      {(h / "Exports").string(), h / "Videos", {h / "Exports"}},
      {"~", h / "Videos", {h}},
      {"~/Exports", h / "Videos", {h / "Exports"}},
      {"~ada", h, {p.scratch.path() / "ada"}},
      {"~nobody-here/x", h, {h / "~nobody-here" / "x"}},
      // An entry of the shown folder by its name comes before a home.
      {"~odd", h, {h / "~odd"}},
      {"\"Exports\" \"Exports 2\"", h, {h / "Exports", h / "Exports 2"}},
      {"\"talk.mp4\" \"" + (h / "Exports").string() + "\"", h / "Videos", {h / "Videos" / "talk.mp4", h / "Exports"}},
      // A name with quotes in it, as the panel writes a picked one.
      {"quoted \"name\"", h, {h / "quoted \"name\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(shown(DezuzaPanelChoice::named(c.typed, c.shownFolder, p.fileSystem())), shown(c.named));
  }
}

// What each kind of panel takes from what it holds as the person confirms
// it: never an entry merely because the list holds it first.
TEST(DezuzaPanelChoice, EachPanelTakesWhatTheFieldOrThePersonsPicksSay) {
  const Places p;
  const fs::path h = p.home();
  const fs::path videos = h / "Videos";
  struct Case {
    const char* name;
    Kind kind;
    DezuzaPanelChoice::Confirmed confirmed;
    std::vector<fs::path> taken;
    Last deciding;
  };
  const std::string exportsTyped = (h / "Exports").string();
  // A confirmed state holds the typed text, the folder shown, the list selection and the last
  // input. In the folder panel the field decides even after a click in the list; an empty field
  // means the folder shown, while a missing folder, a file, two names or ".." give nothing. The
  // open panel goes by the last input: after typing, the selection is ignored; otherwise it takes
  // the picks inside the folder shown, so with Videos shown a selected home is dropped and
  // talk.mp4 stays.
  const Case cases[] = {
      // The folder panel: its field, whatever the list holds.
      {"a subfolder's whole path, the folders it passed through still selected",
       Kind::oneFolder,
       {exportsTyped, h, {h.root_path(), h.parent_path(), h, h / "Exports"}, Last::nameField},
       {h / "Exports"},
       Last::nameField},
      {"a subfolder's whole path, the first prefix selected alone",
       Kind::oneFolder,
       {exportsTyped, h, {h.root_path()}, Last::nameField},
       {h / "Exports"},
       Last::nameField},
      {"a folder's name",
       Kind::oneFolder,
       {"Exports", h, {h / "Exports"}, Last::nameField},
       {h / "Exports"},
       Last::nameField},
      {"a folder picked in the list (the panel writes its name)",
       Kind::oneFolder,
       {"Exports 2", h, {h / "Exports 2"}, Last::list},
       {h / "Exports 2"},
       Last::nameField},
      {"a folder elsewhere by its whole path",
       Kind::oneFolder,
       {(videos / "Talks").string(), h, {}, Last::nameField},
       {videos / "Talks"},
       Last::nameField},
      {"an empty field: the folder shown", Kind::oneFolder, {"", videos, {h}, Last::none}, {videos}, Last::nameField},
      {"a folder that is not there: the panel says so",
       Kind::oneFolder,
       {"Not There", h, {h.root_path()}, Last::nameField},
       {},
       Last::nameField},
      {"a file: no folder", Kind::oneFolder, {"talk.mp4", videos, {}, Last::nameField}, {}, Last::nameField},
      {"two folders: not one",
       Kind::oneFolder,
       {"\"Exports\" \"Exports 2\"", h, {}, Last::nameField},
       {},
       Last::nameField},
      {"up a folder", Kind::oneFolder, {"..", videos, {}, Last::nameField}, {}, Last::nameField},

      // The open panel: the field when typed last, the picks when picked last.
      {"a folder of recordings by its whole path, its prefixes selected",
       Kind::filesAndFolders,
       {(videos / "Talks").string(), videos, {h.root_path(), h, videos, videos / "Talks"}, Last::nameField},
       {videos / "Talks"},
       Last::nameField},
      {"a recording by its whole path, a folder of a shorter name selected",
       Kind::filesAndFolders,
       {(videos / "talk.mp4 copy").string(), videos, {videos / "talk.mp4", videos / "talk.mp4 copy"}, Last::nameField},
       {videos / "talk.mp4 copy"},
       Last::nameField},
      {"two recordings typed",
       Kind::filesAndFolders,
       {"\"talk.mp4\" \"talk.mp4 copy\"", videos, {}, Last::nameField},
       {videos / "talk.mp4", videos / "talk.mp4 copy"},
       Last::nameField},
      {"a folder and a recording picked in the list (the field names the recording only)",
       Kind::filesAndFolders,
       {"talk.mp4", videos, {videos / "Talks", videos / "talk.mp4"}, Last::list},
       {videos / "Talks", videos / "talk.mp4"},
       Last::list},
      {"two folders picked, a name typed before still in the field",
       Kind::filesAndFolders,
       {"Nothing Here", h, {h / "Exports", h / "Videos"}, Last::list},
       {h / "Exports", h / "Videos"},
       Last::list},
      {"a pick outside the folder shown is no pick",
       Kind::filesAndFolders,
       {"", videos, {h, videos / "talk.mp4"}, Last::list},
       {videos / "talk.mp4"},
       Last::list},
      {"a typed name that is not there: the panel says so",
       Kind::filesAndFolders,
       {"gone.mp4", videos, {videos / "talk.mp4"}, Last::nameField},
       {},
       Last::nameField},
      {"nothing typed, nothing picked", Kind::filesAndFolders, {"", videos, {}, Last::none}, {}, Last::list},
      {"up a folder", Kind::filesAndFolders, {"..", videos, {}, Last::nameField}, {}, Last::nameField},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown(DezuzaPanelChoice::taken(c.kind, c.confirmed, p.fileSystem())), shown(c.taken));
    // Checked apart from the paths, because an empty result can come from either input: "gone.mp4"
    // gives nothing by the field, an untouched open panel gives nothing by the list.
    EXPECT_EQ(DezuzaPanelChoice::decidingInput(c.kind, c.confirmed), c.deciding);
  }
}

}  // namespace

}  // namespace dedava::dezuza
