// Files that ffmpeg writes for the application are first written into a
// hidden staging folder beside their destination and moved into place by one
// rename once the writing has succeeded, so a half-written file never shows
// up under the destination's name.
#pragma once

#include "foundation/cancellation.h"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>

namespace dedava {

// The finished file could not be moved into place.
class RenderPublishError : public std::runtime_error {
 public:
  RenderPublishError(int errorNumber, std::filesystem::path destination);
  int errorNumber() const { return errorNumber_; }
  const std::filesystem::path& destination() const { return destination_; }

 private:
  int errorNumber_;
  std::filesystem::path destination_;
};

namespace FFmpegTool {

inline constexpr std::string_view renderStagingPrefix = ".dedava-render-";

namespace staging_detail {
// Creates <destination's folder>/.dedava-render-<UUID> (no parents); throws
// std::filesystem::filesystem_error.
std::filesystem::path makeStagingFolder(const std::filesystem::path& destination);
void publish(const std::filesystem::path& staged, const std::filesystem::path& destination);
// Moves the staged file to the destination only when nothing is there
// (renameat2 RENAME_NOREPLACE, else link and unlink); false when the name is
// taken. Throws RenderPublishError for any other failure.
bool publishWithoutReplacing(const std::filesystem::path& staged, const std::filesystem::path& destination);
void removeStagingFolder(const std::filesystem::path& folder) noexcept;
}  // namespace staging_detail

// For a render that must never replace a file: the name to try after the
// destination turned out to be taken (attempt 2, 3, ...), and where the
// file was put in the end.
struct FreeNamePublishing {
  std::function<std::filesystem::path(int attempt)> alternativeName;
  std::filesystem::path* publishedAt = nullptr;
};

namespace staging_detail {
// Publishes without replacing, trying the alternatives; throws
// RenderPublishError (EEXIST) when every one of them is taken.
void publishUnderFreeName(const std::filesystem::path& staged, const std::filesystem::path& destination,
                          const FreeNamePublishing& names);
}  // namespace staging_detail

// Runs the body with the staged file's path (inside the staging folder, with
// the destination's file name), then renames it to the destination (or,
// with `freeName`, to the first free one of the names it offers). The
// staging folder is removed on every way out: success, failure, cancellation.
template <typename Body>
auto renderingOutput(const std::filesystem::path& destination, Body&& body, const std::stop_token& stopToken = {},
                     const FreeNamePublishing* freeName = nullptr)
    -> std::invoke_result_t<Body, const std::filesystem::path&> {
  using Result = std::invoke_result_t<Body, const std::filesystem::path&>;
  if (stopToken.stop_requested()) throw CancelledError();
  std::filesystem::path folder = staging_detail::makeStagingFolder(destination);
  struct Cleanup {
    const std::filesystem::path& folder;
    ~Cleanup() { staging_detail::removeStagingFolder(folder); }
  } cleanup{folder};
  std::filesystem::path staged = folder / destination.filename();
  auto finish = [&] {
    if (stopToken.stop_requested()) throw CancelledError();
    if (freeName) {
      staging_detail::publishUnderFreeName(staged, destination, *freeName);
    } else {
      staging_detail::publish(staged, destination);
    }
  };
  if constexpr (std::is_void_v<Result>) {
    body(static_cast<const std::filesystem::path&>(staged));
    finish();
  } else {
    Result result = body(static_cast<const std::filesystem::path&>(staged));
    finish();
    return result;
  }
}

}  // namespace FFmpegTool
}  // namespace dedava
