// What the program's window takes in as recordings, tried as a person gives
// it: a FIFO, or a link to a device, typed into the Open Recording dialog or
// dropped on the window, is refused at once in the words the command line
// refuses it with, in the library and over an open session, and no session
// is made for it: the library keeps the sessions it had and the open one
// stays open.
// The core's and the models' headers first: Qt's keyword macros (slots) would change them.
#include "app/dezuza_program_arguments.h"
#include "app/qt/tests/program_window.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace dedava::dezuza::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the program's command line says of the path given as a recording to open.
std::string commandLineRefusal(const fs::path& path) {
  try {
    DezuzaProgramArguments::commandLine().read({path.string()});
  } catch (const CommandLineRefusal& refusal) {
    return refusal.what();
  }
  return "(taken)";
}

// The session folders in the library.
std::set<fs::path> sessionFolders() {
  std::set<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(std::getenv("DEDAVA_LIBRARY_ROOT"))) folders.insert(entry.path());
  return folders;
}

// The refusal the window shows once it shows; null when none does.
QMessageBox* shownRefusal() {
  QMessageBox* box = nullptr;
  pumpUntil(
      [&] {
        box = qobject_cast<QMessageBox*>(shownByName(QStringLiteral("dezuza.openRefusal")));
        return box != nullptr;
      },
      10s);
  return box;
}

// The path typed into the Open Recording dialog of File › Open Recording…, and Return.
::testing::AssertionResult openInTheDialog(ProgramWindow& w, const fs::path& path) {
  bool answered = false;
  answerNextFilePanel(
      [path](QFileDialog* panel) {
        EXPECT_TRUE(typeIntoPanel(panel, QString::fromStdString(path.string())));
        if (pumpUntil([&] { return !panel->isVisible(); }, 5s)) return;
        ADD_FAILURE() << "Return did not take the typed path";
        EXPECT_TRUE(pressKey(Qt::Key_Escape));
      },
      &answered);
  if (auto chosen = chooseFromMenuBar(w.window(), {"File", "Open Recording\u2026"}); !chosen) return chosen;
  pump();
  if (!answered) return ::testing::AssertionFailure() << "File › Open Recording… showed no dialog";
  return ::testing::AssertionSuccess();
}

struct Way {
  const char* name;
  std::function<::testing::AssertionResult(ProgramWindow&, const fs::path&)> give;
};

// Each way of giving each path, one after another: the refusal shows with
// the command line's words (and `after` them), its OK clicked; `unchanged`
// holds after each.
void everyWayIsRefused(ProgramWindow& w, const std::vector<Way>& ways, const std::vector<fs::path>& paths,
                       const std::string& after, const QString& picture, const std::function<void()>& unchanged) {
  for (const fs::path& path : paths) {
    const std::string said = commandLineRefusal(path);
    // `<recording> "…/fifo.mp4" is a FIFO, neither a file nor a folder; give …`
    const std::string quoted = "\"" + path.string() + "\" ";
    const auto clause = said.find(quoted);
    ASSERT_NE(clause, std::string::npos) << said;
    const std::string reason = said.substr(clause, said.find(';') - clause);
    for (const Way& way : ways) {
      SCOPED_TRACE(path.filename().string() + " by " + way.name);
      ASSERT_TRUE(way.give(w, path));
      QMessageBox* refusal = shownRefusal();
      if (!refusal) {
        const auto made = w.model().flow.get();
        FAIL() << "the window refused nothing"
               << (made ? ", it made a session that says: " + made->statusLine() : std::string());
      }
      pump();
      if (&path == &paths.front() && &way == &ways.front())
        keptScreen(picture, QSize(PrivateXServer::screenWidth, PrivateXServer::screenHeight));
      EXPECT_EQ(refusal->informativeText().toStdString(),
                reason + "; choose a recording, or a folder of them, to open." + after);
      unchanged();
      QAbstractButton* ok = refusal->buttons().isEmpty() ? nullptr : refusal->buttons().front();
      ASSERT_NE(ok, nullptr);
      ASSERT_TRUE(clickAt(ok));
      ASSERT_TRUE(pumpUntil([] { return !shownByName(QStringLiteral("dezuza.openRefusal")); }, 10s));
    }
  }
}

TEST(ProgramWindowIntake, AFifoOrADeviceOpenedOrDroppedIsRefusedInTheCommandLinesWordsBeforeAnySession) {
  ProgramWindow w;
  ASSERT_TRUE(pumpUntil([&] { return w.libraryScreen() && w.libraryScreen()->isVisible(); }, withinTestTime(60s)));
  const dedava::testing::ScratchFolder scratch("window-intake");
  const fs::path fifo = scratch.path() / "fifo.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = scratch.path() / "zero.mp4";
  fs::create_symlink("/dev/zero", zero);
  const std::vector<Way> inTheLibrary{
      {"the Open Recording dialog", openInTheDialog},
      {"a drop on the library",
       [](ProgramWindow& p, const fs::path& path) {
         return dropFiles(QStringLiteral("dezuza.library.screen"), p.window(), {path});
       }},
  };
  const std::set<fs::path> sessions = sessionFolders();
  const std::size_t listed = w.model().libraryEntries.get().size();
  everyWayIsRefused(w, inTheLibrary, {fifo, zero}, "", QStringLiteral("ProgramWindowIntake.InTheLibrary"), [&] {
    EXPECT_EQ(w.model().flow.get(), nullptr) << "a session was made";
    EXPECT_EQ(sessionFolders(), sessions) << "the library holds another folder";
    EXPECT_EQ(w.model().libraryEntries.get().size(), listed);
  });

  // Over an open session: it stays open, its run as it was.
  ASSERT_TRUE(w.finishSession({ProgramWindow::toneRecording(1320)}));
  const auto open = w.model().flow.get();
  const std::set<fs::path> withTheSession = sessionFolders();
  const std::vector<Way> overTheSession{
      {"the Open Recording dialog", openInTheDialog},
      {"a drop on the clip list",
       [](ProgramWindow& p, const fs::path& path) {
         return dropFiles(QStringLiteral("dezuza.momentList"), p.window(), {path});
       }},
  };
  everyWayIsRefused(w, overTheSession, {fifo}, " The recording that's open stays open.",
                    QStringLiteral("ProgramWindowIntake.OverASession"), [&] {
                      EXPECT_EQ(w.model().flow.get(), open) << "the open session was left";
                      EXPECT_EQ(open->phase(), DezuzaFlow::Phase::complete);
                      EXPECT_EQ(sessionFolders(), withTheSession) << "the library holds another folder";
                    });
}

}  // namespace
}  // namespace dedava::dezuza::testing
