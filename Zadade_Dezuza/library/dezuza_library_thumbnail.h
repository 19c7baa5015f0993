// Session posters: "library-thumbnail.jpg" in the session folder, a JPEG made
// once from one frame of one of the session's videos (upright, at most 480
// pixels on its longer side) and reused while it stays readable. The queue
// serves every poster's request one at a time, first come first served.
#pragma once

#include "foundation/cancellation.h"
#include "library/dezuza_library_entry.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace dedava::dezuza {

// A poster picture: the JPEG bytes and the picture's size in pixels.
struct DezuzaLibraryThumbnailImage {
  std::string jpeg;
  int width = 0;
  int height = 0;
  bool operator==(const DezuzaLibraryThumbnailImage&) const = default;
};

struct DezuzaLibraryThumbnail {
  DezuzaLibraryThumbnail() = delete;

  static constexpr std::string_view filename = "library-thumbnail.jpg";
  static constexpr int maxEdge = 480;
  static constexpr int jpegQuality = 75;
  // A poster is tens of kilobytes; a file past this is not read.
  static constexpr std::size_t largestFileBytes = 2 << 20;

  // The picture in the container's thumbnail file; none when there is none
  // or its bytes do not decode as a picture. A file that is no file (a FIFO
  // is never waited on), is a link, is larger than largestFileBytes or
  // changed while it was read is none too, and is logged ("Library
  // thumbnail: the poster <file> was not read: <reason>; it is made again").
  static std::optional<DezuzaLibraryThumbnailImage> read(const std::filesystem::path& containerURL);
  // The bytes of a thumbnail file, read as read() reads them.
  static std::optional<std::string> readFile(const std::filesystem::path& file);

  // Makes the file from the source's frame and returns its picture; none when
  // the source has no usable recording, nothing could be decoded, encoded or
  // written, or the stop token fired (then nothing is written). Recordings
  // the in-process reader does not read go through ffmpeg, whose failures
  // are logged once ("Library thumbnail: ffmpeg could not decode a frame
  // from <file>: <reason>"); the others fail silently. A file is only ever
  // replaced whole. Never throws.
  static std::optional<DezuzaLibraryThumbnailImage> generate(const DezuzaLibraryEntry::ThumbnailSource& source,
                                                             const std::filesystem::path& containerURL,
                                                             const std::stop_token& stopToken = {});
};

class DezuzaLibraryThumbnailQueue {
 public:
  using Done = std::function<void(std::optional<DezuzaLibraryThumbnailImage>)>;

  // One request. Destroying it cancels it: it still waits for its turn and
  // then ends at once, writing nothing, and its `done` is not called.
  class Request {
   public:
    Request(Request&&) noexcept = default;
    Request& operator=(Request&&) noexcept;
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request();

    // After this returns, `done` is never called.
    void cancel();
    // Blocks until the request has run (or ended cancelled).
    std::optional<DezuzaLibraryThumbnailImage> wait();

   private:
    friend class DezuzaLibraryThumbnailQueue;
    struct State;
    explicit Request(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  DezuzaLibraryThumbnailQueue();
  // Closes the queue (below).
  ~DezuzaLibraryThumbnailQueue();
  DezuzaLibraryThumbnailQueue(const DezuzaLibraryThumbnailQueue&) = delete;
  DezuzaLibraryThumbnailQueue& operator=(const DezuzaLibraryThumbnailQueue&) = delete;

  // The one queue of the process. The program closes it as it ends, so its
  // thread does not outlive main.
  static DezuzaLibraryThumbnailQueue& shared();

  // Stops the request running and ends every queued one at once, writing
  // nothing and calling no `done`, and joins the queue's thread: it ends
  // within a frame's decode, however long the queue. A later request starts
  // a thread again.
  void close();

  // Queues the request after every earlier one. When it runs it returns the
  // existing thumbnail file's picture when that decodes, else makes the
  // file. `done` is called on the queue's thread with the result (under the
  // request's lock, so keep it short: post to the UI thread).
  Request generate(DezuzaLibraryEntry::ThumbnailSource source, std::filesystem::path containerURL, Done done = {});

 private:
  std::mutex lock_;                      // guards the two below
  std::stop_source stopping_;            // stops every request, queued or running, when the queue closes
  std::unique_ptr<SerialQueue> serial_;  // requests run one at a time, in the order queued; made on demand
};

}  // namespace dedava::dezuza
