#include "session/tests/run_test_support.h"

#include "session/moment_join.h"

namespace dedava::dezuza::testing {

std::vector<ProcessingTimeline::Record> stageRecords(const std::filesystem::path& package, const std::string& stage) {
  std::vector<ProcessingTimeline::Record> records;
  std::error_code error;
  // Reading stops at the first error, so a missing folder gives an empty list. Directory order is
  // unspecified, and so is the order of the records.
  for (std::filesystem::directory_iterator it(ProcessingTimeline::directory(package), error), end; !error && it != end;
       it.increment(error)) {
    auto record = ProcessingTimeline::Record::fromJson(parseJson(dedava::testing::fileContents(it->path())),
                                                       JsonPath(it->path().filename().string()));
    if (record.stage == stage) records.push_back(std::move(record));
  }
  return records;
}

// One second of picture and sound. Another tone gives other content, which matters because
// recordings with the same content are dropped as copies.
std::filesystem::path recordingClip(const std::string& name, int tone) {
  return dedava::testing::testMedia(name, {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10:duration=1", "-f", "lavfi",
                                           "-i", "sine=f=" + std::to_string(tone) + ":d=1", "-shortest", "-c:v",
                                           "libx264", "-c:a", "aac", "-pix_fmt", "yuv420p"});
}

void ScriptedWorker::install(DezuzaModel::Neighbours& neighbours) const {
  // The hook captures the members and not this, so it does not need the ScriptedWorker object to
  // stay alive.
  neighbours.startClippingWorker = [clips = clips, log = log, startedIn = startedIn](
                                       DezuzaModel& model, const std::shared_ptr<DezuzaFlow>& flow,
                                       std::shared_ptr<const ProcessingTimelineScope> timing) {
    // An earlier worker still polling would add its clips as well.
    if (model.clippingWorkerTask) model.clippingWorkerTask->cancel();
    log->push_back("worker started");
    startedIn->push_back(timing ? std::optional<Uuid>(timing->id) : std::nullopt);
    model.clippingWorkerTask = spawn(model.mainExecutor(), run(model.weak_from_this(), flow, *clips, log));
  };
}

// The parameters are taken by value because the coroutine goes on after the hook that started it
// has returned.
Task<void> ScriptedWorker::run(std::weak_ptr<DezuzaModel> weak, std::shared_ptr<DezuzaFlow> flow, int clips,
                               EventLog log) {
  using namespace std::chrono_literals;
  while (true) {
    {
      // The strong reference ends with this block, before the sleep, so a waiting worker does not
      // keep the model alive.
      const auto model = weak.lock();
      if (!model) co_return;
      const auto projectID = flow->projectID.get();
      if (model->analysisSettled && projectID && !model->appModel().analyzingProjectIDs.get().contains(*projectID)) {
        model->appModel().mutateProject(*projectID, [&](Project& project) {
          if (project.sourceAssets.empty()) return false;
          for (int i = 0; i < clips; ++i) {
            // Clip i starts at 0.2 * i and lasts 0.1 s, so five clips fit in a recording of one
            // second; a sixth would start at its end.
            project.sourceAssets[0].clips.push_back(
                ClipCandidate::llm(Uuid::random(), i * 0.2, i * 0.2 + 0.1, std::nullopt, "", "", "Clip"));
          }
          return true;
        });
        // This has to follow the mutation, or the flow's list would lack the new clips.
        if (const Project* project = model->currentProject()) flow->moments.set(DezuzaMomentJoin::moments(*project));
        ++model->clippingWorkerFinishes;
        log->push_back("worker finished");
        co_return;
      }
    }
    if (!co_await sleepFor(500ms)) co_return;
  }
}

RunFixture::RunFixture() {
  s.appModel->mediaCache = MediaCache::fixed(s.folder.path() / "cache");
  s.remakeModel([&](DezuzaConfiguration&, DezuzaModel::Neighbours& neighbours) { worker.install(neighbours); });
}

// The limit is measured in real time, while the loop's own time moves 100 ms a round. A failed
// ASSERT leaves this method but not its caller, which goes on after it.
void RunFixture::drive(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the run did not end";
    s.main.pumpUntil(done, std::chrono::milliseconds(20));
    s.main.advance(std::chrono::milliseconds(100));
  }
}

void RunFixture::driveRun() {
  // No task counts as finished, so a call before any run returns at once.
  drive([&] { return !s.model->runTask || s.model->runTask->isDone(); });
}

std::shared_ptr<DezuzaFlow> RunFixture::start(std::vector<std::filesystem::path> urls) {
  s.model->start(std::move(urls));
  return s.model->flow.get();
}

std::filesystem::path RunFixture::dropped(const std::filesystem::path& recording, const std::string& name) const {
  const std::filesystem::path copy = s.folder.path() / "drop" / name;
  std::filesystem::create_directories(copy.parent_path());
  // A second call with the same name replaces the earlier copy instead of failing.
  std::filesystem::copy_file(recording, copy, std::filesystem::copy_options::overwrite_existing);
  return copy;
}

}  // namespace dedava::dezuza::testing
