// Revealing over a stand-in file manager on a private session bus, the
// movie test of the post hand-off, the share menu's offer and entries (Open
// With… to a stand-in portal on that bus, Send by Email… to a stand-in
// xdg-email on the PATH), the post menu handing a movie to a site (its page
// to a stand-in xdg-open), and every hand-over that the desktop refuses said
// in an alert.

#include "exportscreens/qt/dezuza_finder_reveal.h"
#include "exportscreens/qt/dezuza_handoff_buttons.h"
#include "look/qt/dezuza_symbols.h"
#include "testsupport/private_session_bus.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/stand_in_desktop_program.h"
#include "testsupport/ui_test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza {
namespace {

namespace fs = std::filesystem;

using testing::StandInDesktopProgram;
using testing::StandInFileManager;

// org.freedesktop.portal.OpenURI that notes what OpenFile was given: the
// parent window, the bytes behind the passed descriptor and the options.
class StandInOpenURIPortal : public QDBusVirtualObject {
 public:
  // Set after the other fields are filled, so a test that waits for it can read them as soon as it
  // is true.
  bool called = false;
  QString parentWindow;
  std::string contents;
  QVariantMap options;
  // The base class requires this method. Calls reach handleMessage without any description of the
  // interface.
  QString introspect(const QString&) const override { return {}; }
  // Returning false leaves a message to QtDBus as not handled, so a call to any other interface or
  // method can't pass for OpenFile.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QStringLiteral("org.freedesktop.portal.OpenURI") ||
        message.member() != QStringLiteral("OpenFile")) {
      return false;
    }
    const QVariantList arguments = message.arguments();
    parentWindow = arguments.value(0).toString();
    // Kept in a local because the object owns the descriptor and closes it when it goes; the read
    // below needs it open.
    const auto descriptor = qvariant_cast<QDBusUnixFileDescriptor>(arguments.value(1));
    char buffer[256];
    // Reads from offset 0 wherever the sender left the file's position. At most 256 bytes are
    // kept, enough for the 17 the test writes, and an error or an empty file gives an empty
    // string.
    const ssize_t read = ::pread(descriptor.fileDescriptor(), buffer, sizeof buffer, 0);
    contents = read > 0 ? std::string(buffer, static_cast<std::size_t>(read)) : std::string();
    // A map inside a message arrives as a QDBusArgument still to be unpacked, which qdbus_cast
    // does.
    options = qdbus_cast<QVariantMap>(arguments.value(2));
    called = true;
    // The portal's OpenFile returns the path of a request object, so the reply carries one.
    // Without a reply, a caller waiting for it would be held until the call timed out.
    connection.send(
        message.createReply(QVariant::fromValue(QDBusObjectPath("/org/freedesktop/portal/desktop/request/1"))));
    return true;
  }
};

// Percent-encodes the path as a file manager is given it: "Talk 0m02s.mp4" ends in
// "Talk%200m02s.mp4". Comparing unencoded text would fail for names with spaces.
QString uriOf(const fs::path& file) {
  return QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded);
}

// Compares object names and not the texts shown, and looks only at the menu's own entries. Gives
// null when none matches.
QAction* entryNamed(QMenu& menu, const QString& name) {
  for (QAction* action : menu.actions()) {
    if (action->objectName() == name) return action;
  }
  return nullptr;
}

// Serves the object at the path as the service, from a connection of its
// own on the bus, until it goes.
class Served {
 public:
  // The object is registered before the service name is claimed, so whoever sees the service on
  // the bus finds the object there. The object is kept by reference and must outlive this one, so
  // the tests declare it first.
  Served(testing::PrivateSessionBus& bus, const QString& connectionName, const QString& path,
         QDBusVirtualObject& object, QString service)
      : connection_(bus.connect(connectionName)), path_(path), service_(std::move(service)) {
    serving = connection_.registerVirtualObject(path_, &object) && connection_.registerService(service_);
  }
  // Gives up the name before the object, so no call arrives for a service with nothing behind it.
  // Freeing the name lets the next test claim the same service on the shared bus.
  ~Served() {
    connection_.unregisterService(service_);
    connection_.unregisterObject(path_);
  }
  // A copy that went out of scope would unregister the service while the first was still serving
  // it.
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;

  // True only when both registrations succeeded. The constructor does not throw on failure, so a
  // test has to check this.
  bool serving = false;

 private:
  QDBusConnection connection_;
  QString path_;
  QString service_;
};

class Handoff : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = std::make_unique<testing::PrivateSessionBus>();
    // Before the first use of the session bus in this process.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    testing::offscreenApplication();
  }
  static void TearDownTestSuite() { bus_.reset(); }
  // One bus serves the whole suite: QtDBus connects to the session bus once in a process and keeps
  // that connection, so with a bus for each test the later ones would still be talking to the
  // first.
  static inline std::unique_ptr<testing::PrivateSessionBus> bus_;
};

TEST_F(Handoff, RevealHandsTheExistingFilesToTheFileManager) {
  StandInFileManager manager;
  Served served(*bus_, QStringLiteral("file-manager"), QStringLiteral("/org/freedesktop/FileManager1"), manager,
                QStringLiteral("org.freedesktop.FileManager1"));
  ASSERT_TRUE(served.serving);
  dedava::testing::ScratchFolder folder("reveal");
  const fs::path movie = folder.write("Talk 0m02s.mp4", "movie");
  const fs::path subtitles = folder.write("Talk 0m02s.srt", "subs");
  // Of the three paths one is gone and one goes through ".". The file manager should get two
  // addresses: the missing file is left out, and the "." is taken out of the other path.
  DezuzaFinder::revealNeighbour()({movie, folder.path() / "gone.json", folder.path() / "." / "Talk 0m02s.srt"},
                                  std::nullopt);
  // The reveal travels over the bus and arrives after the call has returned, so the test pumps
  // until the file manager has noted something.
  ASSERT_TRUE(testing::pumpUntil([&] { return !manager.shown.isEmpty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(
      manager.shown,
      (QStringList{QUrl::fromLocalFile(QString::fromStdString(movie.string())).toString(QUrl::FullyEncoded),
                   QUrl::fromLocalFile(QString::fromStdString(subtitles.string())).toString(QUrl::FullyEncoded)}));
}

TEST_F(Handoff, MoviesAreKnownByTheirExtension) {
  // Sound files count as no movie although they can be exports too, and neither does a name
  // without an extension.
  for (const auto& [name, movie] : std::vector<std::pair<std::string, bool>>{
           {"a.mp4", true}, {"a.mov", true}, {"a.m4a", false}, {"a.wav", false}, {"a.srt", false}, {"a", false}}) {
    EXPECT_EQ(DezuzaFinder::isMovie(name), movie) << name;
  }
}

TEST_F(Handoff, TheShareMenuOffersOnlyFilesStillThere) {
  dedava::testing::ScratchFolder folder("share");
  const fs::path movie = folder.write("clip.mp4", "movie");
  // The same clip is given twice, the second time through ".", with a missing file between them.
  // One path is offered in the end, so duplicates are found after the paths are normalized.
  DezuzaShareButton button({movie, folder.path() / "gone.srt", folder.path() / "." / "clip.mp4"});
  EXPECT_EQ(button.objectName(), QStringLiteral("dezuza.share"));
  EXPECT_EQ(button.toolTip(), QStringLiteral("Copy it, email it or open it in another app"));
  EXPECT_EQ(button.property(DezuzaSymbols::symbolProperty).toString().toStdString(), "square.and.arrow.up");
  EXPECT_FALSE(button.icon().isNull());
  EXPECT_EQ(button.toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  // Called directly because no click is made here to have the files looked for and the menu
  // filled.
  button.rebuildMenu();
  EXPECT_EQ(button.offered(), std::vector<fs::path>{movie});
  QStringList entries;
  for (QAction* action : button.shareMenu()->actions()) entries << action->text();
  EXPECT_EQ(entries, (QStringList{"Copy", "Send by Email\u2026", "Open With\u2026"}));
  // Copy is the first entry, as the list above has just shown. What lands on the clipboard is the
  // file's address, which a file manager can paste, and not its path as text.
  button.shareMenu()->actions().front()->trigger();
  const QMimeData* copied = QApplication::clipboard()->mimeData();
  ASSERT_TRUE(copied && copied->hasUrls());
  EXPECT_EQ(copied->urls(), QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(movie.string()))});
}

// A click on Share looks for the files first: with every one gone it shows
// the alert and opens no menu; with one there, the menu opens under the button.
TEST_F(Handoff, ShareWithEveryFileGoneShowsTheAlertAndNoMenu) {
  dedava::testing::ScratchFolder folder("share-gone");
  const fs::path gone = folder.path() / "clip.mp4";
  QWidget window;
  window.resize(300, 120);
  // The window owns the button and deletes it when the test ends.
  auto* button = new DezuzaShareButton({gone, folder.path() / "clip.srt"}, &window);
  button->move(20, 20);
  window.show();
  testing::pump();

  // Set up before the click, since the alert can come up while the click is still being handled.
  auto alert = testing::dismissNextAlert();
  QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
  testing::pump();
  EXPECT_TRUE(alert->shown);
  EXPECT_EQ(alert->text, QString::fromUtf8(DezuzaHandoffFailure::alertTitle.data()));
  // Both files are missing, but the message names the first one.
  EXPECT_EQ(alert->informativeText.toStdString(), DezuzaHandoffFailure::missing(gone.string()).message());
  EXPECT_FALSE(button->shareMenu()->isVisible());
  EXPECT_TRUE(button->shareMenu()->actions().isEmpty());
  // Let go before the second click, which is to open the menu and show no alert.
  alert.reset();

  // The same button now finds the clip, so the files are looked for at each click and not once
  // when the button is made. The subtitles are still missing and stay out of the offer.
  folder.write("clip.mp4", "movie");
  QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
  testing::pump();
  EXPECT_TRUE(button->shareMenu()->isVisible());
  EXPECT_EQ(button->offered(), std::vector<fs::path>{gone});
  button->shareMenu()->close();
}

// The library's cards hand their exports on with the same menus: the share
// menu popped up under the pointer, and the posting sites' menu.
TEST_F(Handoff, TheSameMenusPopUpForALibraryCard) {
  dedava::testing::ScratchFolder folder("share-pop-up");
  const fs::path movie = folder.write("clip.mp4", "movie");
  QWidget anchor;
  anchor.resize(200, 100);
  anchor.show();
  // The rectangle of one point stands for the pointer's place within the anchor. The call returns
  // with the menu still open, and the menu is a child of the anchor, which is how the test finds
  // it.
  DezuzaShareButton::popUp({movie, folder.path() / "gone.srt"}, &anchor, QRect(QPoint(20, 30), QSize(1, 1)));
  auto* shown = anchor.findChild<QMenu*>(QStringLiteral("dezuza.share.menu"));
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisible());
  QStringList entries;
  for (QAction* action : shown->actions()) entries << action->objectName();
  EXPECT_EQ(entries, (QStringList{"dezuza.share.copy", "dezuza.share.email", "dezuza.share.openWith"}));
  shown->close();

  // Made without a parent, so the caller owns the menu; hence the unique_ptr.
  std::unique_ptr<QMenu> post(DezuzaPostMenu::makeMenu(movie, std::string("Big idea"), nullptr));
  ASSERT_EQ(post->actions().size(), static_cast<qsizetype>(std::size(DezuzaPostTargets::all)));
  // The entries follow the order of DezuzaPostTargets::all, and each is named after its target's
  // raw value.
  EXPECT_EQ(post->actions().front()->objectName().toStdString(),
            "dezuza.post." + std::string(DezuzaPostTargets::rawValue(*std::begin(DezuzaPostTargets::all))));
}

// Names a shell would take apart reach the helpers whole.
constexpr std::string_view awkwardName = "Talk $(touch owned); 0m02s 'Big' idea";

TEST_F(Handoff, OpenWithHandsTheFileToThePortalsChooser) {
  StandInOpenURIPortal portal;
  Served served(*bus_, QStringLiteral("portal"), QStringLiteral("/org/freedesktop/portal/desktop"), portal,
                QStringLiteral("org.freedesktop.portal.Desktop"));
  ASSERT_TRUE(served.serving);
  dedava::testing::ScratchFolder folder("open-with");
  const fs::path movie = folder.write(std::string(awkwardName) + ".mp4", "the movie's bytes");
  DezuzaShareButton button({movie});
  button.rebuildMenu();
  QAction* openWith = entryNamed(*button.shareMenu(), QStringLiteral("dezuza.share.openWith"));
  ASSERT_NE(openWith, nullptr);
  openWith->trigger();
  ASSERT_TRUE(testing::pumpUntil([&] { return portal.called; }, std::chrono::seconds(20)));
  // An empty string tells the portal that there is no parent window; the button was never shown in
  // one.
  EXPECT_EQ(portal.parentWindow, QString());
  EXPECT_EQ(portal.contents, "the movie's bytes");  // the file itself, by descriptor
  // With ask set the portal shows its list of applications instead of opening the file straight in
  // the default one.
  EXPECT_EQ(portal.options.value(QStringLiteral("ask")), QVariant(true));
  EXPECT_FALSE(fs::exists(folder.path() / "owned"));
}

TEST_F(Handoff, SendByEmailAttachesEachFileThroughXdgEmail) {
  dedava::testing::ScratchFolder folder("send-by-email");
  StandInDesktopProgram email(folder.path(), "xdg-email");
  const fs::path movie = folder.write(std::string(awkwardName) + ".mp4", "movie");
  const fs::path subtitles = folder.write(std::string(awkwardName) + ".srt", "subs");
  // The third file doesn't exist, so it must not turn up among the attachments.
  DezuzaShareButton button({movie, subtitles, folder.path() / "gone.provenance.json"});
  button.rebuildMenu();
  QAction* sendByEmail = entryNamed(*button.shareMenu(), QStringLiteral("dezuza.share.email"));
  ASSERT_NE(sendByEmail, nullptr);
  sendByEmail->trigger();
  // Each file has its own --attach, and each path arrives as a single argument in spite of its
  // spaces and quotes.
  EXPECT_EQ(email.arguments(), (std::vector<std::string>{"--attach", movie.string(), "--attach", subtitles.string()}));
  EXPECT_FALSE(fs::exists(folder.path() / "owned"));
}

TEST_F(Handoff, ThePostMenuCopiesTheTitleRevealsTheMovieAndOpensTheSitesPage) {
  StandInFileManager manager;
  Served served(*bus_, QStringLiteral("file-manager-post"), QStringLiteral("/org/freedesktop/FileManager1"), manager,
                QStringLiteral("org.freedesktop.FileManager1"));
  ASSERT_TRUE(served.serving);
  dedava::testing::ScratchFolder folder("post");
  StandInDesktopProgram browser(folder.path(), "xdg-open");
  const fs::path movie = folder.write(std::string(awkwardName) + ".mp4", "movie");
  // The spaces around the title are there to be trimmed: the clipboard is expected to hold "Big
  // idea" without them.
  DezuzaPostMenu post(movie, std::string("  Big idea  "));
  EXPECT_EQ(post.objectName(), QStringLiteral("dezuza.post"));
  EXPECT_EQ(post.text(), QStringLiteral("Post to\u2026"));
  EXPECT_EQ(post.property(DezuzaSymbols::symbolProperty).toString().toStdString(), "paperplane");
  EXPECT_FALSE(post.icon().isNull());
  EXPECT_EQ(post.toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  QStringList names;
  for (QAction* action : post.menu()->actions()) names << action->objectName();
  QStringList expected;
  for (DezuzaPostTarget target : DezuzaPostTargets::all) {
    expected << QStringLiteral("dezuza.post.") +
                    QString::fromStdString(std::string(DezuzaPostTargets::rawValue(target)));
  }
  EXPECT_EQ(names, expected);
  // Takes the first entry for YouTube's, so this needs youTube to stay first in
  // DezuzaPostTargets::all; the page expected below is YouTube's.
  QAction* youTube = entryNamed(*post.menu(), expected.front());
  ASSERT_NE(youTube, nullptr);
  youTube->trigger();
  EXPECT_EQ(browser.arguments(), std::vector<std::string>{DezuzaPostTargets::uploadPage(DezuzaPostTarget::youTube)});
  // The page's program is checked straight away, but the reveal goes over the bus and has to be
  // waited for.
  ASSERT_TRUE(testing::pumpUntil([&] { return !manager.shown.isEmpty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Big idea"));
  EXPECT_EQ(manager.shown, QStringList{uriOf(movie)});
}

// Each hand-over to the desktop that its program refuses (it ends with a
// failure, or nothing answers on the session bus) is said in an alert once
// the desktop has answered: the folder of a reveal that no file manager
// showed, the page that no browser opened, the message no email program
// wrote and the file no application chooser came up for.
TEST_F(Handoff, EveryHandOverTheDesktopRefusesIsSaidInAnAlert) {
  dedava::testing::ScratchFolder folder("refused");
  const fs::path movie = folder.write("Talk 0m02s.mp4", "movie");
  StandInFileManager manager;
  const std::string page = DezuzaPostTargets::uploadPage(DezuzaPostTarget::tikTok);
  // The functions run later, in the loop, and hold the movie by reference, so it has to outlive
  // the table. The expected texts are worked out here, before any hand-over takes place.
  const struct {
    std::string name;
    std::string program;  // the desktop's program that fails; none: nothing answers on the bus
    // True for the posted page alone. Posting also reveals the movie, and with no file manager
    // that reveal would fail as well and raise an alert of its own beside the one for the browser.
    bool fileManagerAnswers;
    std::function<void()> handOver;
    std::string_view title;
    std::string text;
  } cases[] = {
      {"a reveal no file manager showed", "xdg-open", false, [&] { DezuzaFinder::reveal({movie}); },
       DezuzaFinder::revealFailedTitle, DezuzaFinder::fileManagerRefused(movie)},
      {"a page no browser opened", "xdg-open", true,
       [&] { DezuzaPostHandoff::post(DezuzaPostTarget::tikTok, movie, "Big idea", DezuzaFinder::desktop()); },
       DezuzaHandoffFailure::alertTitle, DezuzaHandoffFailure::browserRefused(page).message()},
      {"a message no email program wrote", "xdg-email", false, [&] { DezuzaShareButton::sendByEmail({movie}); },
       DezuzaHandoffFailure::alertTitle, DezuzaHandoffFailure::emailRefused(movie.string()).message()},
      {"a file no chooser came up for", "", false, [&] { DezuzaShareButton::openWith(movie); },
       DezuzaHandoffFailure::alertTitle, DezuzaHandoffFailure::chooserRefused(movie.string()).message()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case and gone at its end, so a failing program from one case is not in
    // the way of the next.
    std::optional<StandInDesktopProgram> refusing;
    if (!c.program.empty()) refusing.emplace(folder.path(), c.program, 3);
    std::optional<Served> served;
    if (c.fileManagerAnswers) {
      // In the other cases nobody owns this name on the private bus, so a call to the file manager
      // gets no answer.
      served.emplace(*bus_, QStringLiteral("file-manager-refused"), QStringLiteral("/org/freedesktop/FileManager1"),
                     manager, QStringLiteral("org.freedesktop.FileManager1"));
    }
    // Each case waits for its own alert, so one shown for an earlier case can't count for a later
    // one.
    auto alert = testing::dismissNextAlert(60000);
    c.handOver();
    ASSERT_TRUE(testing::pumpUntil([&] { return alert->shown; }, std::chrono::seconds(60))) << "no alert";
    EXPECT_EQ(alert->text.toStdString(), c.title);
    EXPECT_EQ(alert->informativeText.toStdString(), c.text);
    // An alert alone doesn't show that the program was tried. For the reveal this proves that,
    // with no file manager on the bus, it went on to xdg-open before giving up.
    if (refusing) EXPECT_FALSE(refusing->arguments().empty()) << c.program << " was not asked";
  }
  // The loop compares each alert with the same functions that word it, so a wrong wording would
  // pass there. These checks pin the full sentences.
  EXPECT_EQ(DezuzaFinder::fileManagerRefused(movie),
            "No file manager opened " + folder.path().string() + ". Open it yourself; Talk 0m02s.mp4 is there.");
  // The path is split for the reader: /x/clip.mp4 is told as the file clip.mp4 in the folder /x.
  EXPECT_EQ(DezuzaHandoffFailure::emailRefused("/x/clip.mp4").message(),
            "No email program opened a new message. Attach clip.mp4 yourself; it is in /x.");
  EXPECT_EQ(DezuzaHandoffFailure::chooserRefused("/x/clip.mp4").message(),
            "No list of applications came up for clip.mp4. Open it from the file manager; it is in /x.");
}

}  // namespace
}  // namespace dedava::dezuza
