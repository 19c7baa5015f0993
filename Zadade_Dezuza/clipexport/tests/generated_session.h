// A session model in mock mode with one generated recording (made with
// ffmpeg at test time) holding one titled clip, its transcript cached, the
// clip's edit at its own bounds and the export run over the model: what the
// export run's and the sheets' tests over a real session start from. A test
// may change the model's neighbours first and hand the run its seams.
#pragma once

#include "clipexport/dezuza_clip_export.h"
#include "clipfinding/tests/finding_test_support.h"
#include "media/media_file.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace dedava::dezuza::testing {

struct GeneratedSession {
  using NeighbourChange = std::function<void(DezuzaConfiguration&, DezuzaModel::Neighbours&)>;

  explicit GeneratedSession(const std::filesystem::path& media, const NeighbourChange& changeNeighbours = {},
                            DezuzaClipExport::Seams seams = {}) {
    if (changeNeighbours) s.remakeModel(changeNeighbours);
    flow = s.attachSession();
    flow->generatedWorkIsAuthorized = true;
    recording = SourceAsset::fromMedia(MediaFile::inspect(media), std::nullopt);
    recording.displayName = "Talk";
    ClipCandidate clip;
    clip.id = Uuid::random();
    clip.start = 2;
    clip.end = 8;
    clip.title = "Big idea";
    recording.clips = {clip};
    s.setRecordings({recording});
    s.appModel->cacheResidentTranscript(
        Transcript({segment(0, 2.5, 3.5, "hello"), segment(1, 4, 5, "there"), segment(2, 6, 7, "friends")}, "en",
                   "model", "generation-1"),
        recording.id);
    moment = DezuzaMoment(recording.id, recording.displayName, recording.duration, clip);
    edit.trimStart = clip.start;
    edit.trimEnd = clip.end;
    run = std::make_shared<DezuzaClipExport>(s.model, std::move(seams));
  }

  SessionFixture s;
  std::shared_ptr<DezuzaFlow> flow;
  SourceAsset recording;
  DezuzaMoment moment;
  DezuzaMomentEdit edit;
  std::shared_ptr<DezuzaClipExport> run;
};

}  // namespace dedava::dezuza::testing
