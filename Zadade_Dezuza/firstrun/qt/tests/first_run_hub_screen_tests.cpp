// The first-run screen in a window on a private X server over the real
// provisioning runs, whose installers download from a model hub on
// 127.0.0.1 into a scratch folder. With the build's own pins (the shipped
// build, which carries none) the screen offers no download: it names every
// model file still missing with its size under the folder that takes it, the
// hub is never asked, the log says the same, and each file a person puts in
// place is taken, until with all of them the gate is ready; the files scroll
// on their own from the keyboard, under their title and over Check Again,
// which stays where it is. With pins of a
// test's tiny files, a download that has to retry says so in a line that
// keeps its start and leaves the hub's address out, and a download that
// fails is said in the log as on the screen.
#include "firstrun/dezuza_first_run_dependencies.h"
#include "firstrun/qt/dezuza_first_run_view.h"

#include "async/background_pool.h"
#include "async/loop_executors.h"
#include "foundation/core_log.h"
#include "foundation/digest.h"
#include "look/qt/dezuza_theme.h"
#include "runtime/settings_store.h"
#include "speechkit/silero_voice_activity.h"
#include "speechkit/speech_kit_models.h"
#include "testsupport/captured_log.h"
#include "testsupport/fake_model_hub.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/screen_text.h"
#include "testsupport/ui_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using namespace testing;
using State = DezuzaFirstRunModel::State;
using Fault = dedava::testing::FakeModelHub::Fault;

constexpr const char* revision = "0123456789abcdef0123456789abcdef01234567";
constexpr std::int64_t KB = 1024;

// The first line of the log that starts with `start`, or "" when none does.
std::string logLine(const dedava::testing::CapturedLog& log, const std::string& start) {
  for (const auto& line : log.lines()) {
    if (line.starts_with(start)) return line;
  }
  return {};
}

std::string allOf(const dedava::testing::CapturedLog& log) {
  std::string joined;
  for (const auto& line : log.lines()) joined += line;
  return joined;
}

// The screen over the gate of the real provisioning runs, every installer in
// the scratch folder downloading from the test's hub.
class FirstRunWithTheHub : public ::testing::Test {
 protected:
  FirstRunWithTheHub() {
    screenApplication();
    DezuzaTheme::apply(Appearance::light);
  }

  fs::path models() const { return scratch.path() / "Models"; }
  fs::path speechFolder() const { return models() / "speech"; }
  fs::path speakerRoot() const { return scratch.path() / "speech-kit"; }

  // The shipped build's pins (none), every installer over the scratch folder.
  DezuzaFirstRunDependencies::Installers shippedInstallers() {
    DezuzaFirstRunDependencies::Installers made;
    made.llm = std::make_shared<LLMPackBootstrap>(LLMPackBootstrap::PinnedPack::production(), models(), downloader,
                                                  roomy, hub.url());
    made.speech = std::make_shared<NemotronSpeechModels::Bootstrap>(speechFolder(), false, downloader,
                                                                    NemotronSpeechModels::all(), roomy, hub.url());
    made.speaker = std::make_shared<SpeakerModelBootstrap>(speakerRoot(), downloader,
                                                           SpeakerModelBootstrap::PinnedRepo::production(), hub.url());
    made.tokenizer = std::make_shared<LLMPackBootstrap>(LLMPackBootstrap::PinnedPack::productionTokenizer(), models(),
                                                        downloader, roomy, hub.url());
    return made;
  }

  // The gate of these installers on the screen, its first check done.
  void show(DezuzaFirstRunDependencies::Installers installers) {
    auto llm = installers.llm;
    auto dependencies = DezuzaFirstRunDependencies::provisioning(
        std::move(installers), [] { return std::uint64_t{64} << 30; },
        [llm] { return llm->installedModelURL().has_value(); }, true, [](const std::stop_token&) { return false; });
    dependencies.freeDiskBytes = [] { return std::optional<std::int64_t>(); };  // this machine's disk is not the point
    dependencies.keepAwake = DezuzaKeepAwake::none();
    gate = DezuzaFirstRunModel::make(main, pool, std::move(dependencies));
    view = std::make_unique<DezuzaFirstRunView>(gate, settings,
                                                []() -> std::shared_ptr<DezuzaOpenRouterKeyModel> { return nullptr; });
    view->setGeometry(20, 20, DezuzaFirstRunView::minimumWidth, 960);
    view->show();
    ASSERT_TRUE(pumpUntil([&] { return view->windowHandle() && view->windowHandle()->isExposed(); },
                          std::chrono::seconds(10), &main));
    settleOn("the first check");
  }

  // Until the gate no longer checks.
  void settleOn(const std::string& what) {
    EXPECT_TRUE(pumpUntil([&] { return gate->state().kind != State::Kind::checking; }, std::chrono::seconds(30), &main))
        << what << " did not end";
    pump(&main);
  }

  QWidget* shown(const char* name) const {
    QWidget* found = findByName(QString::fromUtf8(name), view.get());
    return found && found->isVisible() ? found : nullptr;
  }
  QString shownText(const char* name) const {
    auto* label = qobject_cast<QLabel*>(shown(name));
    return label ? label->text() : QString();
  }
  // The shown buttons of the card, by their titles.
  std::string shownButtons() const {
    std::string titles;
    for (auto* button :
         findByName(QStringLiteral("dezuza.firstRun.card"), view.get())->findChildren<QAbstractButton*>()) {
      if (button->isVisible() && !button->text().isEmpty()) {
        titles += (titles.empty() ? "" : ", ") + button->text().toStdString();
      }
    }
    return titles;
  }
  // The person turns the wheel until the widget is in sight, then clicks it.
  ::testing::AssertionResult scrollToAndClick(QWidget* widget) {
    if (!widget) return ::testing::AssertionFailure() << "not shown";
    auto* scroll = view->findChild<QScrollArea*>();
    for (int notch = 0; notch < 30 && widgetUnder(widget) != widget; ++notch) {
      wheelOn(scroll->viewport(), 1);
      pump(&main);
    }
    return clickAt(widget);
  }
  // A file of exactly `bytes` put in place (sparse: only its size counts).
  static void putInPlace(const fs::path& file, std::int64_t bytes) { dedava::testing::makeSparseFile(file, bytes); }

  dedava::testing::CapturedLog log;
  dedava::testing::FakeModelHub hub;
  dedava::testing::ScratchFolder scratch{"firstrun-hub-screen"};
  SettingsStore settings{scratch.path() / "settings.json"};
  ResumableDownloader downloader = DezuzaFirstRunDependencies::downloader();
  FreeDiskBytes roomy = [](const fs::path&) { return std::optional<std::int64_t>(std::int64_t{1} << 40); };
  ManualMainExecutor main;
  BackgroundPool pool{2};
  std::shared_ptr<DezuzaFirstRunModel> gate;
  std::unique_ptr<DezuzaFirstRunView> view;
};

// Every file of the shipped build a person has to put in place, where.
struct HandFile {
  fs::path folder;
  std::string name;
  std::int64_t bytes;
};

std::vector<HandFile> shippedFiles(const fs::path& models, const fs::path& speech, const fs::path& speakerRoot) {
  std::vector<HandFile> files;
  const auto& pack = LLMPackBootstrap::PinnedPack::production();
  for (const auto& file : pack.files) files.push_back({models / pack.directoryName, file.filename, file.expectedBytes});
  for (const auto& model : NemotronSpeechModels::all()) files.push_back({speech, model.filename, model.expectedBytes});
  const auto& vad = SpeakerModelBootstrap::PinnedRepo::vad();
  files.push_back({speakerRoot / vad.folderName, vad.files.front().path, vad.files.front().size});
  return files;
}

std::string line(const HandFile& file) { return file.name + ", " + std::to_string(file.bytes) + " bytes"; }

TEST_F(FirstRunWithTheHub, TheShippedBuildNamesEveryFileToPutInPlaceOffersNoDownloadAndTakesEachFilePut) {
  show(shippedInstallers());
  const auto files = shippedFiles(models(), speechFolder(), speakerRoot());
  ASSERT_EQ(files.size(), 18u);

  // The first screen: no download offered, the files to put where by hand.
  keepScreenshot(grabScreen(), QStringLiteral("FirstRunWithTheHub.ShippedBuild"));
  EXPECT_EQ(shown("dezuza.firstRun.download"), nullptr)
      << "the screen offers a download: " << shownButtons() << " (gate: " << toString(gate->state().kind) << ")";
  EXPECT_EQ(shownButtons().find("Download"), std::string::npos) << shownButtons();
  const std::string message = shownText("dezuza.firstRun.handInstall").toStdString();
  ASSERT_FALSE(message.empty()) << "no files to put in place are named; the card's buttons: " << shownButtons();
  EXPECT_TRUE(message.starts_with("This build of Zareve Veduri carries no pins")) << message;
  for (const auto& file : files) {
    EXPECT_NE(message.find("\n" + line(file) + "\n"), std::string::npos) << line(file) << " in\n" << message;
    EXPECT_NE(message.find("Into " + file.folder.string() + " ("), std::string::npos) << file.folder;
  }
  // Nothing of a network or of resuming a download.
  for (const char* untrue : {"internet", "network", "connection", "resume", "left off", "retry", "Retry"}) {
    EXPECT_EQ(message.find(untrue), std::string::npos) << untrue << " in\n" << message;
  }
  EXPECT_EQ(hub.everyRequestCount(), 0u) << "the hub was asked";
  // Read from the window as a person reads it: the title over the files.
  const QWidget* title = findByName(QStringLiteral("dezuza.firstRun.card"), view.get());
  ASSERT_NE(title, nullptr);
  const std::string read = readScreenText(grabScreen().copy(QRect(title->mapToGlobal(QPoint(0, 0)), title->size())));
  EXPECT_NE(read.find("Put the model files in place by hand"), std::string::npos) << read;
  EXPECT_NE(read.find("README.md, 5366 bytes"), std::string::npos) << read;
  // And in the log, as the screen says it.
  const std::string logged = logLine(log, "[first-run] checking -> installByHand");
  EXPECT_NE(logged.find(CoreLog::escaped(message)), std::string::npos) << allOf(log);

  // A file put in place is taken: the next look names only the others.
  putInPlace(files[0].folder / files[0].name, files[0].bytes);
  ASSERT_TRUE(scrollToAndClick(shown("dezuza.firstRun.checkAgain")));
  settleOn("Check Again");
  const std::string after = shownText("dezuza.firstRun.handInstall").toStdString();
  EXPECT_EQ(after.find("README.md"), std::string::npos) << after;
  for (std::size_t index = 1; index < files.size(); ++index) {
    EXPECT_NE(after.find("\n" + line(files[index]) + "\n"), std::string::npos) << line(files[index]) << " in\n"
                                                                               << after;
  }
  // One of another size is not.
  putInPlace(files[1].folder / files[1].name, files[1].bytes - 1);
  ASSERT_TRUE(scrollToAndClick(shown("dezuza.firstRun.checkAgain")));
  settleOn("Check Again");
  EXPECT_NE(shownText("dezuza.firstRun.handInstall").toStdString().find("\n" + line(files[1]) + "\n"),
            std::string::npos);

  // Every file in place: the gate passes, and the hub was never asked.
  for (const auto& file : files) putInPlace(file.folder / file.name, file.bytes);
  ASSERT_TRUE(scrollToAndClick(shown("dezuza.firstRun.checkAgain")));
  settleOn("Check Again");
  EXPECT_EQ(gate->state(), State::ready());
  EXPECT_EQ(hub.everyRequestCount(), 0u) << "the hub was asked";
}

// The files to put in place scroll on their own, under the title that
// names them to assistive tools: Tab reaches them, Page Down scrolls them
// to their end, and Check Again stays where it is, in sight.
TEST_F(FirstRunWithTheHub, TheFilesToPutInPlaceScrollOnTheirOwnFromTheKeyboard) {
  show(shippedInstallers());
  auto* files = qobject_cast<QScrollArea*>(shown("dezuza.firstRun.handInstallFiles"));
  ASSERT_NE(files, nullptr) << "the files are in no region of their own; the card's buttons: " << shownButtons();
  QWidget* again = shown("dezuza.firstRun.checkAgain");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(files->accessibleName().toStdString(), "Put the model files in place by hand");
  view->activateWindow();
  ASSERT_TRUE(pumpUntil([&] { return view->isActiveWindow(); }, std::chrono::seconds(10), &main));
  pump(&main);
  EXPECT_EQ(widgetUnder(again), again) << "Check Again is out of sight";
  QScrollBar* bar = files->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the files fit whole: nothing to scroll";

  for (int press = 0; press < 40 && QApplication::focusWidget() != files; ++press) ASSERT_TRUE(pressKey(Qt::Key_Tab));
  ASSERT_EQ(QApplication::focusWidget(), files) << "Tab never reaches the files";
  const QPoint before = again->mapTo(view.get(), QPoint(0, 0));
  for (int press = 0; press < 40 && bar->value() < bar->maximum(); ++press) {
    ASSERT_TRUE(pressKey(Qt::Key_PageDown));
    pump(&main);
  }
  keepScreenshot(grabScreen(), QStringLiteral("FirstRunWithTheHub.FilesAtTheirEnd"));
  EXPECT_EQ(bar->value(), bar->maximum()) << "Page Down did not scroll the files to their end";
  EXPECT_EQ(again->mapTo(view.get(), QPoint(0, 0)), before) << "Check Again moved as the files scrolled";
  EXPECT_EQ(widgetUnder(again), again) << "Check Again is out of sight";
}

// Tiny pinned files on the hub: the pack's first drops its connection once
// (the download retries), its second is not there (the download fails).
class FirstRunWithPinnedFiles : public FirstRunWithTheHub {
 protected:
  struct Served {
    std::string repo, name, bytes;
    LLMModelBootstrap::PinnedModel pinned(const std::string& displayName) const {
      return {displayName, repo, revision, name, static_cast<std::int64_t>(bytes.size()), hexString(Sha256::of(bytes))};
    }
  };
  Served serve(const std::string& repo, const std::string& name, std::int64_t size, bool onTheHub = true) {
    Served file{repo, name, dedava::testing::FakeModelHub::generated(size, ++seed)};
    if (onTheHub) hub.addFile(repo, revision, name, file.bytes);
    return file;
  }
  DezuzaFirstRunDependencies::Installers pinnedInstallers() {
    // The person has time to read the line while the download waits to retry.
    downloader.retryPolicy.baseDelay = 4.0;
    DezuzaFirstRunDependencies::Installers made;
    LLMPackBootstrap::PinnedPack pack{"AI model", "review/pack", revision, "tiny-pack", {}};
    for (const auto* file : {&packA, &packB}) pack.files.push_back(file->pinned("AI model: " + file->name));
    made.llm = std::make_shared<LLMPackBootstrap>(pack, models(), downloader, roomy, hub.url());
    made.speech = std::make_shared<NemotronSpeechModels::Bootstrap>(
        speechFolder(), false, downloader,
        std::vector<LLMModelBootstrap::PinnedModel>{decoder.pinned(decoder.name), encoder.pinned(encoder.name)}, roomy,
        hub.url());
    made.speaker = std::make_shared<SpeakerModelBootstrap>(
        speakerRoot(), downloader,
        std::vector<SpeakerModelBootstrap::PinnedRepo>{
            {vad.repo,
             revision,
             "vad",
             {{vad.name, static_cast<std::int64_t>(vad.bytes.size()), vad.pinned("").sha256}}}},
        hub.url());
    made.tokenizer = made.llm;
    return made;
  }

  std::uint32_t seed = 0;
  Served packA = serve("review/pack", "packA.bin", 300 * KB);
  Served packB = serve("review/pack", "packB.json", 20 * KB, false);
  Served decoder = serve("review/speech", "decoder.gguf", 20 * KB);
  Served encoder = serve("review/speech", "encoder.gguf", 20 * KB);
  Served vad = serve("review/vad", "vad.bin", 20 * KB);
};

TEST_F(FirstRunWithPinnedFiles, ARetryIsSaidFromItsStartWithoutTheAddressAndTheFailureIsInTheLog) {
  hub.script(packA.repo, revision, packA.name, {Fault::droppingAfter(100 * KB)});
  show(pinnedInstallers());
  ASSERT_EQ(gate->state().kind, State::Kind::confirmingDownload);
  ASSERT_TRUE(scrollToAndClick(shown("dezuza.firstRun.download")));

  // The line while the download waits to retry, as the person sees it: its
  // start whole, all of it within the line, no address.
  QLabel* detail = nullptr;
  ASSERT_TRUE(pumpUntil(
      [&] {
        for (auto* label : view->findChildren<QLabel*>()) {
          if (label->isVisible() && label->text().contains(QStringLiteral("Retrying"))) detail = label;
        }
        return detail != nullptr;
      },
      std::chrono::seconds(30), &main))
      << "no retry was shown; the gate: " << toString(gate->state().kind) << " " << gate->state().text;
  pump(&main);
  const QString said = detail->text();
  const QImage screen = grabScreen();
  keepScreenshot(screen, QStringLiteral("FirstRunWithPinnedFiles.Retrying"));
  EXPECT_TRUE(said.startsWith(QStringLiteral("Retrying the download ("))) << said.toStdString();
  EXPECT_LE(detail->fontMetrics().horizontalAdvance(said), detail->contentsRect().width())
      << "the line runs past its ends: " << said.toStdString();
  const std::string port = ":" + hub.url().substr(hub.url().rfind(':') + 1);
  for (const std::string& address : {std::string("http"), std::string("127.0.0.1"), port, std::string("/resolve/")}) {
    for (const QString& text : {said, detail->accessibleName()}) {
      EXPECT_FALSE(text.contains(QString::fromStdString(address))) << address << " in " << text.toStdString();
    }
  }
  const std::string read = readScreenText(screen.copy(QRect(detail->mapToGlobal(QPoint(0, 0)), detail->size())));
  EXPECT_TRUE(read.starts_with("Retrying the download (")) << read;
  // The log keeps the whole reason, address and all.
  EXPECT_NE(logLine(log, "[first-run] retrying the download of AI model: ").find(hub.url()), std::string::npos)
      << allOf(log);

  // The second file is not on the hub: the download fails, and the log says
  // what the screen says.
  ASSERT_TRUE(pumpUntil([&] { return gate->state().kind == State::Kind::failed; }, std::chrono::seconds(60), &main))
      << toString(gate->state().kind) << " " << gate->state().text;
  pump(&main);
  const std::string failure = gate->state().text;
  keepScreenshot(grabScreen(), QStringLiteral("FirstRunWithPinnedFiles.Failed"));
  EXPECT_EQ(shownText("dezuza.firstRun.message").toStdString(), failure);
  const std::string logged = logLine(log, "[first-run] downloading -> failed");
  EXPECT_NE(logged.find(": " + CoreLog::escaped(failure)), std::string::npos) << logged << "\n" << failure;
}

}  // namespace
}  // namespace dedava::dezuza
