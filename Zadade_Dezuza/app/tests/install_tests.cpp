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
                  std::map<std::string, std::string> environment = {}) {
  ProcessSpec spec;
  spec.executable = executable;
  spec.arguments = std::move(arguments);
  for (auto& [key, value] : environment) spec.environment[key] = value;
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

}  // namespace
}  // namespace dedava::dezuza::testing
