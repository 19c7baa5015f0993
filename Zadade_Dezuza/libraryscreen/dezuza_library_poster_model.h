// The picture at the head of a session card: the session's thumbnail file
// ("library-thumbnail.jpg" in its folder), read and decoded off the UI
// thread; when that gives nothing and the session has a thumbnail source, the
// one the library's thumbnail queue makes. Until there is a picture, or when
// the session could not be read, a placeholder symbol says what kind of
// session it is.
//
// A load runs while the poster is shown, once per key (package, thumbnail
// source, readability): renaming a session or new counts do not load again.
// A new key cancels the running load; a cancelled load changes nothing. The
// picture shown is the one the latest completed load set; a load that finds
// neither a file nor a source keeps it. UI thread only, apart from the read
// and the decoding, which run on the background executor.
#pragma once

#include "async/executor.h"
#include "library/dezuza_library_entry.h"
#include "library/dezuza_library_thumbnail.h"
#include "look/symbol_name.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace dedava::dezuza {

// A decoded picture; the widgets' own kind derives from it.
struct DezuzaPosterPicture {
  virtual ~DezuzaPosterPicture() = default;
  int width = 0;
  int height = 0;
};

// What the poster must show; a change of any field loads again.
struct DezuzaLibraryPosterKey {
  std::filesystem::path packageURL;
  std::optional<DezuzaLibraryEntry::ThumbnailSource> source;
  bool readable = true;  // the session has no load failure
  bool operator==(const DezuzaLibraryPosterKey&) const = default;
  static DezuzaLibraryPosterKey of(const DezuzaLibraryEntry& entry);
};

class DezuzaLibraryPosterModel {
 public:
  using Picture = std::shared_ptr<const DezuzaPosterPicture>;
  using Generated = std::function<void(std::optional<DezuzaLibraryThumbnailImage>)>;

  struct Services {
    MainExecutor* ui = nullptr;
    Executor* background = nullptr;
    // Decodes picture bytes (on the background executor); null when they do not decode.
    std::function<Picture(const std::string& bytes)> decode;
    // Reads a whole file (on the background executor); none when it cannot.
    std::function<std::optional<std::string>(const std::filesystem::path& file)> readFile;
    // Asks for a thumbnail to be made; `done` may come on any thread. The
    // handle cancels the request when destroyed. The library's shared queue
    // by default.
    std::function<std::shared_ptr<void>(const DezuzaLibraryEntry::ThumbnailSource& source,
                                        const std::filesystem::path& containerURL, Generated done)>
        generate;
  };

  // `readFile` and `generate` default to the real file and the shared queue.
  DezuzaLibraryPosterModel(DezuzaLibraryEntry entry, Services services);
  ~DezuzaLibraryPosterModel();
  DezuzaLibraryPosterModel(const DezuzaLibraryPosterModel&) = delete;
  DezuzaLibraryPosterModel& operator=(const DezuzaLibraryPosterModel&) = delete;

  // Called after every change of the picture.
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

  const DezuzaLibraryEntry& entry() const { return entry_; }
  // Loads again, while shown, only when the key changed.
  void setEntry(DezuzaLibraryEntry entry);
  void appear();
  void disappear();  // cancels a running load

  const Picture& picture() const { return picture_; }
  bool isLoading() const { return static_cast<bool>(loading_); }
  // "exclamationmark.triangle" for a session that could not be read,
  // "waveform" without a thumbnail source, else "film".
  SymbolName placeholderSymbol() const;
  // The placeholder in the secondary ink (a load failure), else the accent at 70 %.
  bool placeholderIsMuted() const { return entry_.loadFailure.has_value(); }

  // The part of a picture that fills a box of that aspect (width / height)
  // without letterboxing: its middle, as large as fits.
  struct Crop {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Crop&) const = default;
  };
  static Crop fillCrop(double pictureWidth, double pictureHeight, double boxAspect);
  static constexpr double aspect = 16.0 / 9.0;

 private:
  struct Loading;
  void load();
  void cancel();
  void fileRead(const std::shared_ptr<Loading>& loading, Picture picture);
  void finish(const std::shared_ptr<Loading>& loading, Picture picture);

  DezuzaLibraryEntry entry_;
  DezuzaLibraryPosterKey key_;
  Services services_;
  std::function<void()> onChange_;
  bool shown_ = false;
  Picture picture_;
  std::shared_ptr<Loading> loading_;  // the running load; none when idle
};

}  // namespace dedava::dezuza
