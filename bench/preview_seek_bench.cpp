// The preview engine's speed and sync, against its targets:
//  1. 300 seeded exact seeks to any frame of a generated 60 s 1080p30 H.264
//     file (libx264 High, B-frames, a keyframe every second), from request to
//     converted frame: median ≤ 50 ms, p95 ≤ 100 ms;
//  2. decoded-and-converted frames per second ≥ twice the file's rate;
//  3. 20 s of play at 2× on a real clock: no frame shown late, counted from
//     the moment play's clock starts (once the pictures ahead are decoded),
//     beside how often a bare thread that sleeps to each frame's time wakes
//     late on this machine at the time, the floor under any player;
//  4. a flash/click file played through the sound card's output into a
//     private PulseAudio daemon's null sink, its monitor recorded in process:
//     each click heard within ±20 ms of its flash.
// Part 4 needs Debian's pulseaudio (and pulseaudio-utils for a look by hand);
// without them it says so and the rest still runs.
#include "async/loop_executors.h"
#include "foundation/process.h"
#include "preview/libav_preview_engine.h"
#include "preview/qt/qt_audio_output.h"
#include "preview/video_decode_worker.h"
#include "preview/video_sample_index.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace dedava;
using namespace dedava::dezuza;
using namespace dedava::dezuza::preview;
using namespace std::chrono_literals;
using Clock = MainExecutor::SteadyClock;

namespace {

const std::filesystem::path mediaFolder = ZAREVE_BENCH_MEDIA_DIR;

// Returns the named file from the media folder and runs ffmpeg only when it isn't there yet. The
// name is the whole cache key: after a change to the arguments, an existing file of the same name
// is still returned until it is deleted or the name changes.
std::filesystem::path made(const std::string& name, std::vector<std::string> arguments) {
  std::filesystem::create_directories(mediaFolder);
  auto file = mediaFolder / name;
  if (std::filesystem::exists(file)) return file;
  std::printf("making %s ...\n", name.c_str());
  std::fflush(stdout);
  ProcessSpec spec;
  spec.executable = "ffmpeg";
  spec.arguments = {"-nostdin", "-hide_banner", "-v", "error", "-y"};
  spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
  // ffmpeg writes under another name, and the rename below happens only after it succeeds, so an
  // interrupted run can't leave half a file that later runs would take as finished. The prefix
  // goes in front so that the extension, from which ffmpeg picks the container, stays; -y
  // overwrites a partial file left from before.
  auto partial = mediaFolder / ("partial-" + name);
  spec.arguments.push_back(partial.string());
  auto result = runProcess(spec);
  if (!result.exit.succeeded()) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", result.standardErrorTail.c_str());
    std::exit(1);
  }
  std::filesystem::rename(partial, file);
  return file;
}

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// Prints one measurement with its verdict. The ratio is turned round for targets that are a
// minimum, so above 1 means missed either way: 25 ms against at most 50 gives 0.50, and 120 fps
// against at least 60 gives 0.50 too. A miss is only printed; it doesn't change the exit status.
void report(const char* what, double value, double target, bool atMost, const char* unit) {
  const bool isMet = atMost ? value <= target : value >= target;
  const char* verdict = isMet ? "met" : "MISSED";
  const char* relation = atMost ? "<=" : ">=";
  // A target of zero has no ratio: only met or missed.
  if (target == 0) {
    std::printf("%-58s %10.2f %s (target %s 0 %s; %s)\n", what, value, unit, relation, unit, verdict);
    return;
  }
  // The floor of 1e-9 keeps a measured zero from dividing by zero when the target is a minimum.
  double ratio = atMost ? value / target : target / std::max(value, 1e-9);
  std::printf("%-58s %10.2f %s (target %s %.2f %s; ratio %.2f, %s)\n", what, value, unit, relation, target, unit, ratio,
              verdict);
}

template <typename T>
T waitFor(QueuedMainExecutor& main, const PreviewCompletion<T>& completion) {
  // Pumping the executor here lets work queued for this thread run while it waits; blocking
  // instead would hold up any completion delivered through that queue. An engine that stays silent
  // for 60 s ends the whole benchmark.
  if (!main.pumpUntil([&] { return completion.isComplete(); }, 60s)) {
    std::fprintf(stderr, "the engine never answered\n");
    std::exit(1);
  }
  return *completion.peek();
}

std::shared_ptr<PreviewItem> openItem(QueuedMainExecutor& main, LibavPreviewEngine& engine, PreviewSource source) {
  auto load = waitFor(main, engine.loadAsset(std::move(source)));
  if (load.failure != AssetLoad::Failure::none || !load.isPlayable) {
    std::fprintf(stderr, "can't open: %s\n", load.failureDescription.c_str());
    std::exit(1);
  }
  auto item = engine.makeItem(load);
  engine.replaceCurrentItem(item);
  return item;
}

void seeks(const std::filesystem::path& file) {
  auto index = VideoSampleIndex::read(file);
  const auto& times = index->times();
  RunLoopMainExecutor main;
  main.adoptCurrentThread();
  LibavPreviewEngine engine(main, std::make_shared<SilentAudioOutput>());
  openItem(main, engine, {file});
  std::optional<MediaTime> shown;
  auto token = engine.observePresentations([&](const FramePresentation& presentation) { shown = presentation.time; });
  // The fixed seed asks for the same sequence of targets in each run, so results from two runs can
  // be compared.
  std::mt19937 random(300);
  std::vector<double> elapsed;
  int wrong = 0;
  long decoded = 0;
  for (int i = 0; i < 300; ++i) {
    MediaTime target = times[random() % times.size()];
    auto started = Clock::now();
    waitFor(main, engine.seek(target));
    elapsed.push_back(milliseconds(Clock::now() - started));
    // A seek that presents nothing leaves the time of the frame before it in place, or no time at
    // all at first, and so counts as wrong unless that was the target as well.
    if (shown != target) ++wrong;
    decoded += engine.statistics().framesDecodedForLastSeek;
  }
  std::sort(elapsed.begin(), elapsed.end());
  // With 300 sorted samples the median is read at index 150 and p95 at index 285, without
  // interpolation.
  report("seek, request to converted frame, median", elapsed[elapsed.size() / 2], 50, true, "ms");
  report("seek, request to converted frame, p95", elapsed[elapsed.size() * 95 / 100], 100, true, "ms");
  std::printf("%-58s %10d\n", "seeks that showed another frame than their target", wrong);
  std::printf("%-58s %10.2f\n", "frames decoded per seek before its picture, mean", decoded / 300.0);

  // Steps forward from a frame in the middle of a second, as the arrow key steps.
  std::vector<double> steps;
  long stepDecoded = 0;
  int wrongSteps = 0;
  // Frame 15 lies halfway between the keyframes at 0 and 30. The seek to it isn't timed; the 60
  // steps then run to frame 75 and so cross the keyframes at 30 and 60.
  std::size_t at = 15;
  waitFor(main, engine.seek(times[at]));
  for (int i = 0; i < 60 && at + 1 < times.size(); ++i) {
    auto started = Clock::now();
    waitFor(main, engine.seek(times[++at]));
    steps.push_back(milliseconds(Clock::now() - started));
    if (shown != times[at]) ++wrongSteps;
    stepDecoded += engine.statistics().framesDecodedForLastSeek;
  }
  std::sort(steps.begin(), steps.end());
  std::printf("%-58s %10.2f ms\n", "step forward one frame, median", steps[steps.size() / 2]);
  std::printf("%-58s %10d\n", "steps that showed another frame than their target", wrongSteps);
  // A target of one holds only if a step goes on from where the decoder stands. Starting again
  // from the keyframe would cost up to 30 decoded frames a step in this file.
  report("frames decoded per step forward, mean", static_cast<double>(stepDecoded) / steps.size(), 1, true, "frames");
}

// Drives the decode worker directly, without engine or clock, and drops each picture as soon as it
// is ready, so the rate is that of decoding and converting alone. It takes 900 frames, 30 s of the
// file; the target of 60 is twice its 30 fps.
void decoding(const std::filesystem::path& file) {
  VideoDecodeWorker worker(file, 0, 1920, {});
  worker.restart(MediaTime::zero(), VideoDecodeWorker::Direction::forward);
  auto started = Clock::now();
  int frames = 0;
  while (frames < 900) {
    if (!worker.front()) {
      // Ends the loop when the file runs out before 900 frames, where waiting for another would
      // never succeed. The rate is still right, as it divides the frames really taken.
      if (worker.isExhausted()) break;
      worker.waitForFrame(5s);
      continue;
    }
    worker.popFront();
    ++frames;
  }
  double perSecond = frames / std::chrono::duration<double>(Clock::now() - started).count();
  report("decoded and converted 1080p frames per second", perSecond, 60, false, "fps");
}

// Wake-ups of a thread that sleeps to each of `count` times `period` apart
// and wakes later than the engine's tolerance.
int lateWakeups(Clock::duration period, int count) {
  int late = 0;
  auto started = Clock::now();
  for (int i = 1; i <= count; ++i) {
    // Each due time is counted from the start and not from the last wake-up, so one late wake-up
    // doesn't push back those after it.
    auto due = started + i * period;
    std::this_thread::sleep_until(due);
    if (Clock::now() - due > PlaybackStatistics::lateTolerance) ++late;
  }
  return late;
}

void doubleSpeed(const std::filesystem::path& file) {
  auto index = VideoSampleIndex::read(file);
  const auto& times = index->times();
  RunLoopMainExecutor main;
  main.adoptCurrentThread();
  LibavPreviewEngine engine(main, std::make_shared<SilentAudioOutput>());
  openItem(main, engine, {file});
  // Frame 0 is shown before the observer is added, so it isn't among the frames collected. The
  // count of skipped frames below therefore starts from time zero as already shown.
  waitFor(main, engine.seek(MediaTime::zero()));
  std::vector<FramePresentation> shown;
  auto token = engine.observePresentations([&](const FramePresentation& frame) { shown.push_back(frame); });
  const auto before = engine.statistics();
  auto asked = Clock::now();
  engine.setRate(2);
  main.pumpUntil([&] { return !engine.isWaitingToPlay(); }, 5s);
  std::printf("%-58s %10.2f ms\n", "play at 2x: wait for the pictures ahead before the clock",
              milliseconds(Clock::now() - asked));
  // The condition is never true, so this runs for the full 10 s, which at rate 2 covers 20 s of
  // the file.
  main.pumpUntil([] { return false; }, 10s);
  engine.pause();
  const auto statistics = engine.statistics();
  // The breakdown, from what was shown: late, and skipped between two shown.
  long late = 0, skipped = 0;
  double worst = 0;
  MediaTime previous = MediaTime::zero();
  for (const auto& frame : shown) {
    double lateness = milliseconds(frame.shownAt - frame.dueAt);
    worst = std::max(worst, lateness);
    if (frame.shownAt - frame.dueAt > PlaybackStatistics::lateTolerance) ++late;
    // Counts the file's frames strictly between the last shown and this one. If frame 10 was
    // followed by frame 13, the bounds are 11 and 13, so 2 were skipped. A frame shown twice gives
    // -1, which the maximum turns into 0.
    auto from = std::upper_bound(times.begin(), times.end(), previous);
    auto to = std::lower_bound(times.begin(), times.end(), frame.time);
    skipped += std::max<long>(to - from, 0);
    previous = frame.time;
  }
  std::printf("%-58s %10zu\n", "frames shown in 20 s of play at 2x", shown.size());
  std::printf("%-58s %10ld shown late, %ld skipped; worst %.1f ms\n", "  of them", late, skipped, worst);
  report("frames shown late (or skipped)", static_cast<double>(statistics.framesLate - before.framesLate), 0, true,
         "frames");
  // 600 wake-ups 16.667 ms apart match the play above: 30 fps at double speed is 60 frames a
  // second, for 10 s.
  std::printf("%-58s %10d of 600\n", "  this machine: a bare thread's wake-ups > 10 ms late",
              lateWakeups(std::chrono::microseconds(16667), 600));
}

// Records the null sink's monitor in process, keeping for each read the
// clock time and how many frames had come in by then.
class MonitorRecorder : public QIODevice {
 public:
  std::mutex mutex;
  std::vector<float> samples;
  // The count is the running total after the read, not the size of that read; start() relies on
  // this.
  std::vector<std::pair<Clock::time_point, std::size_t>> arrivals;
  // The audio source writes into this device, so it has to be open before the source starts.
  MonitorRecorder() { open(QIODevice::WriteOnly); }
  qint64 writeData(const char* data, qint64 size) override {
    // Taken before the lock, so that waiting for the mutex doesn't make the arrival look later
    // than it was.
    auto now = Clock::now();
    std::lock_guard lock(mutex);
    const float* values = reinterpret_cast<const float*>(data);
    samples.insert(samples.end(), values, values + size / static_cast<qint64>(sizeof(float)));
    arrivals.emplace_back(now, samples.size());
    return size;
  }
  qint64 readData(char*, qint64) override { return -1; }
  // The clock time of the first recorded frame: the least delayed arrival.
  Clock::time_point start() {
    std::lock_guard lock(mutex);
    // Each arrival puts the first frame at its own time minus the length of all frames so far, and
    // delay can only make that later, so the earliest is nearest the truth. 480 frames by 1.015 s
    // give 1.005 s, 960 by 1.021 s give 1.001 s: the result is 1.001 s. The division assumes the
    // 48 kHz mono that soundCard() asks for. With no arrivals the result is the largest time
    // point.
    auto best = Clock::time_point::max();
    for (const auto& [at, count] : arrivals) {
      best = std::min(best,
                      at - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(count / 48000.0)));
    }
    return best;
  }
};

void soundCard(const std::filesystem::path& flashFile) {
  ProcessSpec probe;
  probe.executable = "sh";
  probe.arguments = {"-c", "command -v pulseaudio"};
  if (!runProcess(probe).exit.succeeded()) {
    std::printf("sound card sync: not measured; install pulseaudio and pulseaudio-utils to measure it\n");
    return;
  }
  auto runtime = mediaFolder / "pulse";
  // A socket left from an earlier run would end the wait for the daemon below before the new one
  // listens.
  std::filesystem::remove_all(runtime);
  std::filesystem::create_directories(runtime);
  auto socket = runtime / "native";
  ProcessSpec daemon;
  daemon.executable = "pulseaudio";
  daemon.arguments = {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disallow-exit", "-L",
                      "module-native-protocol-unix socket=" + socket.string() + " auth-anonymous=1", "-L",
                      "module-null-sink sink_name=bench rate=48000 channels=2",
                      // Qt lists no monitor sources: a plain source over the monitor.
                      "-L", "module-remap-source master=bench.monitor source_name=benchrecord"};
  daemon.environment = {{"PULSE_RUNTIME_PATH", runtime.string()}, {"HOME", runtime.string()}};
  ChildProcess server(daemon);
  // Waits up to 5 s for the daemon's socket. If it never appears, the check of the output's
  // availability below decides whether to go on.
  for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(50ms);
  // Has to be set before the application and the audio output exist, so that Qt's audio connects
  // to the private daemon and not to the user's own.
  setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);

  // QCoreApplication keeps a reference to argc and uses argv for its whole life, so both are
  // locals declared ahead of it.
  int argc = 1;
  char name[] = "preview_seek_bench";
  char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);

  RunLoopMainExecutor main;
  main.adoptCurrentThread();
  auto output = std::make_shared<QtAudioOutput>(main);
  if (!output->isAvailable()) {
    std::printf("sound card sync: not measured; the private PulseAudio daemon did not take the sound\n");
    return;
  }
  MonitorRecorder recorder;
  QThread recordingThread;
  recordingThread.start();
  QAudioSource* source = nullptr;
  // This object exists only to carry calls into the recording thread: the audio source is made,
  // stopped and deleted there, so reads go on while this thread pumps the engine. The calls block
  // until done, which keeps the captured references valid.
  QObject context;
  context.moveToThread(&recordingThread);
  QMetaObject::invokeMethod(
      &context,
      [&] {
        QAudioDevice monitor;
        for (const auto& device : QMediaDevices::audioInputs()) {
          if (device.id().contains("benchrecord")) monitor = device;
        }
        QAudioFormat format;
        format.setSampleRate(48000);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Float);
        source = new QAudioSource(monitor, format);
        // 1920 bytes are 480 float samples, 10 ms. Short reads give many arrivals, and so a closer
        // estimate of when the recording began.
        source->setBufferSize(48000 / 100 * 4);
        source->start(&recorder);
      },
      Qt::BlockingQueuedConnection);

  LibavPreviewEngine engine(main, output);
  openItem(main, engine, {flashFile});
  // Starts between two flashes, which fall on whole seconds, so the first one comes after play has
  // settled. The 8 s of play also end before the 10 s file does.
  waitFor(main, engine.seek(*MediaTime::fromSeconds(0.5)));
  std::vector<Clock::time_point> flashes;
  auto token = engine.observePresentations([&](const FramePresentation& presentation) {
    auto frame = engine.currentFrame();
    // Looks at one green byte from the middle of the picture; that is enough because a frame is
    // either all white or all black.
    if (frame && !frame->isEmpty() && frame->bgra[frame->bgra.size() / 2 + 1] > 128)
      flashes.push_back(presentation.shownAt);
  });
  engine.setRate(1);
  main.pumpUntil([] { return false; }, 8s);
  engine.pause();
  // Gives sound still on its way through the daemon time to reach the recorder after the pause.
  main.pumpUntil([] { return false; }, 500ms);
  QMetaObject::invokeMethod(
      &context,
      [&] {
        source->stop();
        delete source;
        // An object can only be moved away by the thread it lives in, so this has to happen here,
        // before that thread's event loop quits.
        context.moveToThread(QCoreApplication::instance()->thread());
      },
      Qt::BlockingQueuedConnection);
  recordingThread.quit();
  recordingThread.wait();

  auto start = recorder.start();
  std::vector<Clock::time_point> clicks;
  double lastLoud = -1;
  // Read without the lock: the source is deleted and its thread has ended, so nothing adds samples
  // any more.
  for (std::size_t i = 0; i < recorder.samples.size(); ++i) {
    double at = i / 48000.0;
    if (std::fabs(recorder.samples[i]) > 0.3f) {
      // Only the first loud sample of a burst counts as a click, since the last loud time moves on
      // with each one. A click is 48 samples at 0.8, or 1 ms, once a second, so a gap of half a
      // second tells two apart. Starting at -1 lets a click at time 0 count.
      if (at - lastLoud > 0.5)
        clicks.push_back(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at)));
      lastLoud = at;
    }
  }
  double worst = 0, sum = 0;
  std::size_t pairs = 0;
  for (auto flash : flashes) {
    auto nearest = std::min_element(clicks.begin(), clicks.end(), [&](auto a, auto b) {
      return std::fabs(milliseconds(a - flash)) < std::fabs(milliseconds(b - flash));
    });
    if (nearest == clicks.end()) continue;
    double difference = milliseconds(*nearest - flash);
    // Clicks come a second apart, so one more than half a second away belongs to another flash;
    // this flash's own click wasn't recorded. Such a flash shows in the count of pairs and not in
    // the worst difference.
    if (std::fabs(difference) > 500) continue;
    worst = std::max(worst, std::fabs(difference));
    sum += difference;
    ++pairs;
  }
  std::printf("%-58s %10zu of %zu\n", "flashes paired with a recorded click", pairs, flashes.size());
  if (pairs) std::printf("%-58s %10.2f ms\n", "mean of sound minus picture", sum / pairs);
  // Without a single pair the worst difference would be 0 and pass, so a huge value is reported to
  // make it a miss.
  report("worst |sound minus picture| through the sound card", pairs ? worst : 1e9, 20, true, "ms");
  server.terminate();
}

}  // namespace

// Exits with 1 only when a file can't be made or opened or the engine doesn't answer; missed
// targets still give 0.
int main() {
  auto file = made("preview-1080p30-60s.mp4", {"-f",
                                               "lavfi",
                                               "-i",
                                               "testsrc2=s=1920x1080:r=30:d=60",
                                               "-c:v",
                                               "libx264",
                                               "-profile:v",
                                               "high",
                                               "-preset",
                                               "veryfast",
                                               "-bf",
                                               "3",
                                               "-g",
                                               "30",
                                               "-keyint_min",
                                               "30",
                                               "-sc_threshold",
                                               "0",
                                               "-pix_fmt",
                                               "yuv420p"});
  // Every 30th frame is white and each second's first 48 samples are loud, so flash and click both
  // start exactly on whole seconds.
  auto flashFile =
      made("preview-flash-click-10s.mkv", {"-f", "lavfi", "-i", "color=black:s=320x240:r=30:d=10", "-f", "lavfi", "-i",
                                           "aevalsrc='if(lt(mod(n,48000),48),0.8,0)':s=48000:d=10", "-vf",
                                           "format=yuv420p,geq=lum='if(eq(mod(N,30),0),235,16)':cb=128:cr=128", "-c:v",
                                           "libx264", "-bf", "2", "-g", "30", "-c:a", "pcm_s16le", "-shortest"});
  seeks(file);
  decoding(file);
  doubleSpeed(file);
  // Runs last because it changes the process's environment and creates the Qt application; the
  // parts before it play into a silent output and need neither.
  soundCard(flashFile);
  return 0;
}
