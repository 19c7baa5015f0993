// Revealing over a stand-in file manager on a private session bus, the
// movie test of the post hand-off, and the share menu's offer.

#include "exportscreens/qt/dezuza_finder_reveal.h"
#include "exportscreens/qt/dezuza_handoff_buttons.h"
#include "testsupport/private_session_bus.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/ui_test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QUrl>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMenu>
#include <QMimeData>

#include <gtest/gtest.h>

#include <cstdlib>

namespace dedava {
namespace {

namespace fs = std::filesystem;

using dezuza::testing::StandInFileManager;

class Handoff : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = std::make_unique<dezuza::testing::PrivateSessionBus>();
    // Before the first use of the session bus in this process.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    dezuza::testing::offscreenApplication();
  }
  static void TearDownTestSuite() { bus_.reset(); }
  static inline std::unique_ptr<dezuza::testing::PrivateSessionBus> bus_;
};

TEST_F(Handoff, RevealHandsTheExistingFilesToTheFileManager) {
  QDBusConnection standIn = bus_->connect(QStringLiteral("file-manager"));
  StandInFileManager manager;
  ASSERT_TRUE(standIn.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager));
  ASSERT_TRUE(standIn.registerService(QStringLiteral("org.freedesktop.FileManager1")));
  testing::ScratchFolder folder("reveal");
  const fs::path movie = folder.write("Talk 0m02s.mp4", "movie");
  const fs::path subtitles = folder.write("Talk 0m02s.srt", "subs");
  DezuzaFinder::revealNeighbour()({movie, folder.path() / "gone.json", folder.path() / "." / "Talk 0m02s.srt"},
                                  std::nullopt);
  ASSERT_TRUE(dezuza::testing::pumpUntil([&] { return !manager.shown.isEmpty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(manager.shown,
            (QStringList{QUrl::fromLocalFile(QString::fromStdString(movie.string())).toString(QUrl::FullyEncoded),
                         QUrl::fromLocalFile(QString::fromStdString(subtitles.string())).toString(QUrl::FullyEncoded)}));
  standIn.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
}

TEST_F(Handoff, MoviesAreKnownByTheirExtension) {
  for (const auto& [name, movie] : std::vector<std::pair<std::string, bool>>{
           {"a.mp4", true}, {"a.mov", true}, {"a.m4a", false}, {"a.wav", false}, {"a.srt", false}, {"a", false}}) {
    EXPECT_EQ(DezuzaFinder::isMovie(name), movie) << name;
  }
}

TEST_F(Handoff, TheShareMenuOffersOnlyFilesStillThere) {
  testing::ScratchFolder folder("share");
  const fs::path movie = folder.write("clip.mp4", "movie");
  DezuzaShareButton button({movie, folder.path() / "gone.srt", folder.path() / "." / "clip.mp4"});
  EXPECT_EQ(button.objectName(), QStringLiteral("dezuza.share"));
  EXPECT_EQ(button.toolTip(), QStringLiteral("Copy it, email it or open it in another app"));
  button.rebuildMenu();
  EXPECT_EQ(button.offered(), std::vector<fs::path>{movie});
  QStringList entries;
  for (QAction* action : button.menu()->actions()) entries << action->text();
  EXPECT_EQ(entries, (QStringList{"Copy", "Send by Email\u2026", "Open With\u2026"}));
  button.menu()->actions().front()->trigger();
  const QMimeData* copied = QApplication::clipboard()->mimeData();
  ASSERT_TRUE(copied && copied->hasUrls());
  EXPECT_EQ(copied->urls(), QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(movie.string()))});
}

}  // namespace
}  // namespace dedava
