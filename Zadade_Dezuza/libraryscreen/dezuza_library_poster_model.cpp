/*
 * Runs a poster's loads as a chain of jobs that hop between the background executor and the UI
 * thread. load reads and decodes the stored file, fileRead either accepts that result or asks
 * generate for a new thumbnail, and finish publishes the picture. loading_ identifies the current
 * load, and each return to the UI thread checks it, so late results of a replaced or cancelled
 * load are dropped.
 */
#include "libraryscreen/dezuza_library_poster_model.h"

namespace dedava::dezuza {

// Its address serves as the identity of one load. Jobs hold it weakly, so resetting loading_ both
// outdates them and, once no callback has it locked, releases the request.
struct DezuzaLibraryPosterModel::Loading {
  std::shared_ptr<void> request;  // the thumbnail queue's; dropping it cancels it
};

DezuzaLibraryPosterKey DezuzaLibraryPosterKey::of(const DezuzaLibraryEntry& entry) {
  return {entry.packageURL, entry.thumbnailSource, !entry.loadFailure};
}

DezuzaLibraryPosterModel::DezuzaLibraryPosterModel(DezuzaLibraryEntry entry, Services services)
    : entry_(std::move(entry)), key_(DezuzaLibraryPosterKey::of(entry_)), services_(std::move(services)) {
  if (!services_.readFile) {
    // The session's own poster, read without waiting: a link, a FIFO or a
    // file larger than a poster is no poster, and one is made again.
    services_.readFile = [](const std::filesystem::path& file) { return DezuzaLibraryThumbnail::readFile(file); };
  }
  if (!services_.generate) {
    services_.generate = [](const DezuzaLibraryEntry::ThumbnailSource& source,
                            const std::filesystem::path& containerURL, Generated done) -> std::shared_ptr<void> {
      // The shared_ptr<void> hides the request's type but still runs its destructor, which is what
      // cancels it.
      return std::make_shared<DezuzaLibraryThumbnailQueue::Request>(
          DezuzaLibraryThumbnailQueue::shared().generate(source, containerURL, std::move(done)));
    };
  }
}

DezuzaLibraryPosterModel::~DezuzaLibraryPosterModel() = default;

void DezuzaLibraryPosterModel::setEntry(DezuzaLibraryEntry entry) {
  const DezuzaLibraryPosterKey key = DezuzaLibraryPosterKey::of(entry);
  // The entry is replaced even when the key is unchanged, so the other members see current data
  // without a new load.
  entry_ = std::move(entry);
  if (key == key_) return;
  key_ = key;
  if (shown_) load();
}

void DezuzaLibraryPosterModel::appear() {
  if (shown_) return;
  shown_ = true;
  load();
}

void DezuzaLibraryPosterModel::disappear() {
  // The picture is kept, so it can be shown at once on the next appear, which loads again.
  shown_ = false;
  cancel();
}

SymbolName DezuzaLibraryPosterModel::placeholderSymbol() const {
  if (entry_.loadFailure) return SymbolName("exclamationmark.triangle");
  if (!entry_.thumbnailSource) return SymbolName("waveform");
  return SymbolName("film");
}

void DezuzaLibraryPosterModel::cancel() { loading_.reset(); }

void DezuzaLibraryPosterModel::load() {
  cancel();
  // An unreadable session drops its old picture, so the placeholder takes over, and no load is
  // started.
  if (entry_.loadFailure) {
    picture_.reset();
    if (onChange_) onChange_();
    return;
  }
  auto loading = std::make_shared<Loading>();
  loading_ = loading;
  std::weak_ptr<Loading> weak = loading;
  MainExecutor& ui = *services_.ui;
  const std::filesystem::path file = entry_.containerURL / DezuzaLibraryThumbnail::filename;
  // The job carries its own copies of the path and functions, and this is used only back on the UI
  // thread after the weak check. Both executors must outlive the jobs posted to them.
  services_.background->post([this, weak, &ui, file, readFile = services_.readFile, decode = services_.decode] {
    const std::optional<std::string> bytes = readFile(file);
    Picture picture = bytes ? decode(*bytes) : nullptr;
    ui.post([this, weak, picture = std::move(picture)] {
      // Only the model holds a load: it is alive while the load is.
      if (auto loading = weak.lock(); loading && loading == loading_) fileRead(loading, picture);
    });
  });
}

void DezuzaLibraryPosterModel::fileRead(const std::shared_ptr<Loading>& loading, Picture picture) {
  if (picture || !entry_.thumbnailSource) {
    finish(loading, picture ? std::move(picture) : picture_);  // no file, no source: keep what is shown
    return;
  }
  std::weak_ptr<Loading> weak = loading;
  MainExecutor& ui = *services_.ui;
  Executor& background = *services_.background;
  loading->request = services_.generate(
      *entry_.thumbnailSource, entry_.containerURL,
      [this, weak, &ui, &background, decode = services_.decode](std::optional<DezuzaLibraryThumbnailImage> image) {
        // The answer may arrive on any thread, so decoding is posted to the background executor
        // first, and only its result goes to the UI thread.
        background.post([this, weak, &ui, decode, image = std::move(image)] {
          Picture picture = image ? decode(image->jpeg) : nullptr;
          ui.post([this, weak, picture = std::move(picture)] {
            if (auto loading = weak.lock(); loading && loading == loading_) finish(loading, picture);
          });
        });
      });
}

void DezuzaLibraryPosterModel::finish(const std::shared_ptr<Loading>& loading, Picture picture) {
  if (loading != loading_) return;
  // The load is cleared before onChange_ runs, so a listener sees isLoading as false and may start
  // another load.
  loading_.reset();
  picture_ = std::move(picture);
  if (onChange_) onChange_();
}

DezuzaLibraryPosterModel::Crop DezuzaLibraryPosterModel::fillCrop(double pictureWidth, double pictureHeight,
                                                                  double boxAspect) {
  if (pictureWidth <= 0 || pictureHeight <= 0 || boxAspect <= 0) return {0, 0, pictureWidth, pictureHeight};
  // A picture wider than the box loses its sides: 2000 by 900 at 16:9 keeps a width of 1600 from x
  // = 200. A taller one loses top and bottom: 1600 by 1200 keeps a height of 900 from y = 150.
  if (pictureWidth / pictureHeight > boxAspect) {
    const double width = pictureHeight * boxAspect;
    return {(pictureWidth - width) / 2, 0, width, pictureHeight};
  }
  const double height = pictureWidth / boxAspect;
  return {0, (pictureHeight - height) / 2, pictureWidth, height};
}

}  // namespace dedava::dezuza
