// The install script into a scratch prefix, with the build already made: the
// desktop entry passes desktop-file-validate and names the media types the
// import accepts, the prefix's MIME database knows "*.dedavaproj", the icon
// and the notices are in place, and the installed program runs and finds its
// notices where it looks for them.
#include "app/dezuza_desktop_entry.h"
#include "foundation/process.h"
#include "media/media_file.h"
#include "shell/dezuza_about_panel.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

namespace dedava::dezuza::testing {

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ProcessResult run(const std::string& executable, std::vector<std::string> arguments,
                  std::map<std::string, std::string> environment = {}, const fs::path& workingDirectory = {}) {
  ProcessSpec spec;
  spec.executable = executable;
  spec.arguments = std::move(arguments);
  for (auto& [key, value] : environment) spec.environment[key] = value;
  spec.workingDirectory = workingDirectory;
  spec.standardOutput.mode = OutputMode::capture;
  spec.standardError.mode = OutputMode::capture;
  return runProcess(spec);
}

TEST(DesktopEntry, EveryMediaExtensionTheImportAcceptsHasAType) {
  for (const auto& extension : MediaFile::knownMediaExtensions()) {
    EXPECT_TRUE(DezuzaDesktopEntry::mediaType(extension)) << extension;
  }
  const std::string entry = DezuzaDesktopEntry::desktopFile();
  EXPECT_NE(entry.find("Exec=zareve-veduri %F\n"), std::string::npos);
  EXPECT_NE(entry.find("video/quicktime;"), std::string::npos);
  EXPECT_NE(entry.find("audio/x-wav;"), std::string::npos);
  EXPECT_EQ(entry.find(DezuzaDesktopEntry::sessionPackageType), std::string::npos)
      << "the session type is not opened from outside";
}

TEST(Install, TheScriptInstallsTheProgramAndWhatTheDesktopNeeds) {
  const char* script = std::getenv("ZAREVE_INSTALL_SCRIPT");
  const char* build = std::getenv("ZAREVE_BUILD_DIR");
  ASSERT_TRUE(script && build) << "run this test through ctest, which names the script and the build folder";
  dedava::testing::ScratchFolder folder("install");
  const fs::path prefix = folder.path() / "prefix";
  const auto installed =
      run("/bin/bash", {script, prefix.string()}, {{"ZAREVE_SKIP_BUILD", "1"}, {"ZAREVE_BUILD_DIR", build}});
  ASSERT_TRUE(installed.exit.succeeded()) << installed.standardErrorTail;

  const std::string id = "org.zareveveduri.ZareveVeduri";
  const fs::path entry = prefix / "share/applications" / (id + ".desktop");
  ASSERT_TRUE(fs::is_regular_file(entry));
  const auto validated = run("desktop-file-validate", {entry.string()});
  EXPECT_TRUE(validated.exit.succeeded())
      << "desktop-file-validate (Debian package desktop-file-utils): " << validated.standardOutput
      << validated.standardErrorTail;
  EXPECT_EQ(contents(entry), DezuzaDesktopEntry::desktopFile());

  EXPECT_TRUE(fs::is_regular_file(prefix / "share/mime/packages" / (id + ".xml")));
  EXPECT_NE(contents(prefix / "share/mime/globs2").find("application/x-dedava-session:*.dedavaproj"), std::string::npos)
      << "update-mime-database (Debian package shared-mime-info) refreshed the prefix's database";
  EXPECT_GT(fs::file_size(prefix / "share/icons/hicolor/256x256/apps" / (id + ".png")), 1000u);
  EXPECT_TRUE(fs::is_regular_file(prefix / "share/zareve-veduri/Licenses/NOTICE.txt"));
  EXPECT_TRUE(fs::is_regular_file(prefix / "libexec/zareve-veduri/murmo-speech"));

  const fs::path program = prefix / "bin/zareve-veduri";
  const auto version = run(program.string(), {"--version"});
  EXPECT_TRUE(version.exit.succeeded()) << version.standardErrorTail;
  EXPECT_EQ(version.standardOutput.rfind("zareve-veduri ", 0), 0u) << version.standardOutput;
  EXPECT_EQ(DezuzaAboutPanel::noticeURL(program), prefix / "share/zareve-veduri/Licenses/NOTICE.txt");
}

// What stands at the name of one of the desktop's files is never written
// through: a link to a file of the user's at the desktop entry's name is
// refused in words that name it, the file it leads to keeps its text, and
// none of the three files is written.
TEST(Install, ALinkAtTheDesktopEntrysNameIsRefusedAndWhatItLeadsToKept) {
  const char* script = std::getenv("ZAREVE_INSTALL_SCRIPT");
  const char* build = std::getenv("ZAREVE_BUILD_DIR");
  ASSERT_TRUE(script && build) << "run this test through ctest, which names the script and the build folder";
  dedava::testing::ScratchFolder folder("install-link");
  const fs::path prefix = folder.path() / "prefix";
  const std::string id = "org.zareveveduri.ZareveVeduri";
  const fs::path entry = prefix / "share/applications" / (id + ".desktop");
  fs::create_directories(entry.parent_path());
  const fs::path outside = folder.write("notes.txt", "the user's own notes");
  fs::create_symlink(outside, entry);
  const auto installed =
      run("/bin/bash", {script, prefix.string()}, {{"ZAREVE_SKIP_BUILD", "1"}, {"ZAREVE_BUILD_DIR", build}});
  EXPECT_FALSE(installed.exit.succeeded());
  EXPECT_NE(installed.standardErrorTail.find(entry.string() + " is a link, which is never written through"),
            std::string::npos)
      << installed.standardErrorTail;
  EXPECT_EQ(contents(outside), "the user's own notes");
  EXPECT_TRUE(fs::is_symlink(entry));
  EXPECT_FALSE(fs::exists(prefix / "share/mime/packages" / (id + ".xml")));
  EXPECT_FALSE(fs::exists(prefix / "share/icons/hicolor/256x256/apps" / (id + ".png")));
}

// Installed for the user (no prefix given: ~/.local), the program goes into
// ~/.local and what the desktop reads of it into the user's data folder, the
// one the desktop searches: XDG_DATA_HOME when it is an absolute path, as the
// program and set-up take it, ~/.local/share otherwise.
TEST(Install, ForTheUserTheDesktopsFilesGoIntoTheUsersDataFolder) {
  const char* script = std::getenv("ZAREVE_INSTALL_SCRIPT");
  const char* build = std::getenv("ZAREVE_BUILD_DIR");
  ASSERT_TRUE(script && build) << "run this test through ctest, which names the script and the build folder";
  struct Case {
    std::string what;
    std::optional<std::string> dataHome;  // "~" stands for the home
    fs::path dataUnder;                   // in the home
  };
  const std::vector<Case> cases = {
      {"with an absolute XDG_DATA_HOME", "~/data", "data"},
      {"with a relative XDG_DATA_HOME", "data", ".local/share"},
      {"without XDG_DATA_HOME", std::nullopt, ".local/share"},
  };
  const std::string id = "org.zareveveduri.ZareveVeduri";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dedava::testing::ScratchFolder folder("install-user");
    const fs::path home = folder.path() / "home";
    const fs::path work = folder.path() / "work";
    fs::create_directories(home);
    fs::create_directories(work);
    std::map<std::string, std::string> environment = {
        {"ZAREVE_SKIP_BUILD", "1"}, {"ZAREVE_BUILD_DIR", build}, {"HOME", home.string()}};
    if (c.dataHome) {
      environment["XDG_DATA_HOME"] =
          c.dataHome->starts_with("~/") ? (home / c.dataHome->substr(2)).string() : *c.dataHome;
    }
    const auto installed = run("/bin/bash", {script}, environment, work);
    ASSERT_TRUE(installed.exit.succeeded()) << installed.standardErrorTail;
    EXPECT_EQ(installed.standardErrorTail.find("is not in the search path"), std::string::npos)
        << installed.standardErrorTail;

    const fs::path data = home / c.dataUnder;
    EXPECT_EQ(contents(data / "applications" / (id + ".desktop")), DezuzaDesktopEntry::desktopFile());
    EXPECT_TRUE(fs::is_regular_file(data / "mime/packages" / (id + ".xml")));
    EXPECT_NE(contents(data / "mime/globs2").find("application/x-dedava-session:*.dedavaproj"), std::string::npos);
    const fs::path icon = data / "icons/hicolor/256x256/apps" / (id + ".png");
    EXPECT_GT(fs::is_regular_file(icon) ? fs::file_size(icon) : 0, 1000u) << icon;
    if (c.dataUnder != ".local/share") {
      EXPECT_FALSE(fs::exists(home / ".local/share/applications")) << "the entry went where the desktop does not look";
      EXPECT_FALSE(fs::exists(home / ".local/share/mime"));
    }
    EXPECT_TRUE(fs::is_empty(work)) << "something was installed under the relative folder";

    const fs::path program = home / ".local/bin/zareve-veduri";
    EXPECT_TRUE(fs::is_regular_file(program));
    EXPECT_TRUE(fs::is_regular_file(home / ".local/libexec/zareve-veduri/murmo-speech"));
    EXPECT_EQ(DezuzaAboutPanel::noticeURL(program), home / ".local/share/zareve-veduri/Licenses/NOTICE.txt");
  }
}

}  // namespace
}  // namespace dedava::dezuza::testing
