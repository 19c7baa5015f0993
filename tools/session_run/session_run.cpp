// session-run: a developer program that runs one new session the way a drop
// of recordings on the window does, without the window.
//
//   session-run [--name NAME] FILE…
//
// Builds the application model and the session model with the program's own
// wiring (launch settings from this process's environment and the user's
// settings file, the production configuration with the library root of the
// launch settings, or the user's, clip finding in the session model's
// neighbours; NAME, when given, names the session). Then it starts the session on the files on a plain run loop and
// prints every phase ("phase: importing") and status line ("status: …") as
// they change, the package ("package: …") and the outcome ("outcome:
// complete" or "outcome: failed (stage): message"). Exits 0 only when the
// run completed, 1 otherwise, 2 on a usage error (a path that is not a file
// or a folder there among them, said before anything is made). The process's services are
// made first and ended last, the run's end is the window program's
// bounded end (DezuzaProgramEnd), and the process ends as the program does
// (DezuzaProcessServices::endProcess), at once when a picture detector
// outlasted the services' wait.
#include "app/dezuza_process_services.h"
#include "app/dezuza_program_end.h"
#include "app/dezuza_program_wiring.h"
#include "async/background_pool.h"
#include "async/loop_executors.h"
#include "foundation/command_line.h"
#include "foundation/file_url.h"
#include "session/model.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

void print(const std::string& text, std::FILE* stream = stdout) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

const dedava::CommandLine commandLine =
    dedava::CommandLine("session-run",
                        "Runs one new session from recordings the way a drop on the window does and prints its phases, "
                        "status lines, package and outcome.")
        .option("--name", "NAME", dedava::ArgumentValue::text("the session's name"))
        .positional("<file>", dedava::ArgumentValue::inputPath("a recording, or a folder of them, as a drop holds"),
                    dedava::CommandLine::Presence::repeated);

int run(const dedava::CommandLineArguments& arguments) {
  using namespace dedava;
  using namespace dezuza;
  const std::optional<std::string> name = arguments.text("--name");
  std::vector<std::filesystem::path> files;
  for (const auto& file : arguments.paths("<file>")) files.push_back(absolutePath(file));

  // What serves the whole process, ended after everything that used it.
  DezuzaProcessServices services;
  RunLoopMainExecutor main;
  BackgroundPool background(4);
  DezuzaProgramWiring::ApplicationModel made =
      DezuzaProgramWiring::makeApplicationModel(main, background, {"session-run"});
  made.configuration.projectNameOverride = name;
  const auto appModel = made.appModel;
  const auto model = DezuzaProgramWiring::makeSessionModel(std::move(made), {});

  model->start(files);
  const std::shared_ptr<DezuzaFlow> flow = model->flow.get();
  print("phase: " + std::string(DezuzaFlow::label(flow->phase())) + "\n");
  print("status: " + flow->statusDetail.get() + "\n");
  const ObservationToken phases = flow->observePhase([&](ObservedChange change) {
    if (change == ObservedChange::didChange) print("phase: " + std::string(DezuzaFlow::label(flow->phase())) + "\n");
  });
  const ObservationToken statuses = flow->statusDetail.observe([&](ObservedChange change) {
    if (change == ObservedChange::didChange) print("status: " + flow->statusDetail.get() + "\n");
  });
  main.pumpUntil([&] { return !model->runTask || model->runTask->isDone(); });

  // What the run left running (the progress mirror after a failure, the
  // local language-model server, the teardown's drain) ends before the
  // program does, as the window program ends: bounded in time.
  DezuzaProgramEnd::endAfterRun(main, model, appModel->ownedHelperProcessStopper());

  if (const auto& package = flow->packageURL.get()) print("package: " + package->string() + "\n");
  if (flow->phase() == DezuzaFlow::Phase::complete) {
    print("outcome: complete\n");
    return 0;
  }
  if (const auto& failure = flow->failure.get()) {
    print("outcome: failed (" + std::string(rawValue(failure->stage)) + "): " + failure->message + "\n");
  } else {
    print("outcome: stopped while " + std::string(DezuzaFlow::label(flow->phase())) + "\n");
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  dedava::dezuza::DezuzaProcessServices::endProcess(dedava::runCommandLineProgram(commandLine, argc, argv, run));
}
