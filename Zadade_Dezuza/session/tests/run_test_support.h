// Runs of the session model over the application model in mock mode and
// recordings made by ffmpeg: a scripted clipping worker in the clip-finding
// seam, and a drive that serves the main executor while the virtual clock
// moves on at a few times real time.
#pragma once

#include "foundation/json_codec.h"
#include "model_test_support.h"

#include "project/processing_timeline.h"
#include "testsupport/scoped_environment.h"
#include "testsupport/test_media.h"

#include <chrono>
#include <functional>

namespace dedava::dezuza::testing {

// The package's timeline records of the stage.
std::vector<ProcessingTimeline::Record> stageRecords(const std::filesystem::path& package, const std::string& stage);

// A one-second clip with a picture and a tone of its own.
std::filesystem::path recordingClip(const std::string& name, int tone);

// The clipping worker tests put in the seam: once analysis has settled and
// the project is no longer analysed, it adds `clips` clips to the first
// recording, rebuilds the run's clip list, raises the finish count and ends;
// until then it looks again every 0.5 s.
struct ScriptedWorker {
  std::shared_ptr<int> clips = std::make_shared<int>(0);
  EventLog log = std::make_shared<std::vector<std::string>>();
  // For each start, the timed stage it was started in (none: none).
  std::shared_ptr<std::vector<std::optional<Uuid>>> startedIn = std::make_shared<std::vector<std::optional<Uuid>>>();

  void install(DezuzaModel::Neighbours& neighbours) const;

  static Task<void> run(std::weak_ptr<DezuzaModel> weak, std::shared_ptr<DezuzaFlow> flow, int clips, EventLog log);
};

// A session model in mock mode with the scripted worker, its recordings'
// joined chapters in the scratch folder, on a computer with enough memory.
struct RunFixture {
  RunFixture();

  // Serves the main executor until `done`, the virtual clock moving 100 ms
  // each 20 ms of real time.
  void drive(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(240));
  // Until the current run task has ended.
  void driveRun();
  std::shared_ptr<DezuzaFlow> start(std::vector<std::filesystem::path> urls);
  // A copy of a recording under another name in the drop folder.
  std::filesystem::path dropped(const std::filesystem::path& recording, const std::string& name) const;

  dedava::testing::ScopedEnvironmentValue memory{"DEDAVA_PHYSICAL_MEMORY_GB", "64"};
  SessionFixture s;
  ScriptedWorker worker;
};

}  // namespace dedava::dezuza::testing
