// A model hub on 127.0.0.1 for download tests: serves generated files at
// "/<owner>/<name>/resolve/<revision>/<path>" with Range support, follows a
// script of faults per file (statuses with Retry-After, a 200 to a ranged
// request, a wrong Content-Range, a connection dropped mid-body, a pause
// mid-body until released) and logs the Range header of every request.
#pragma once

#include "testsupport/loopback_server.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dedava::testing {

class FakeModelHub {
 public:
  // One scripted answer; a field left at its default behaves normally.
  struct Fault {
    int status = 0;                          // answer this status with an empty body
    std::optional<std::string> retryAfter;   // with this Retry-After
    bool ignoreRange = false;                // send 200 and the whole file
    std::optional<std::string> contentRange; // in place of the right one
    std::int64_t dropAfterBytes = -1;        // close the connection after this many body bytes
    std::int64_t holdAfterBytes = -1;        // pause after this many body bytes until release()

    static Fault answering(int status, std::optional<std::string> retryAfter = std::nullopt) {
      Fault fault;
      fault.status = status;
      fault.retryAfter = std::move(retryAfter);
      return fault;
    }
    static Fault ignoringRange() {
      Fault fault;
      fault.ignoreRange = true;
      return fault;
    }
    static Fault withContentRange(std::string value) {
      Fault fault;
      fault.contentRange = std::move(value);
      return fault;
    }
    static Fault droppingAfter(std::int64_t bytes) {
      Fault fault;
      fault.dropAfterBytes = bytes;
      return fault;
    }
    static Fault holdingAfter(std::int64_t bytes) {
      Fault fault;
      fault.holdAfterBytes = bytes;
      return fault;
    }
  };

  FakeModelHub() {
    server_.server().set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
      {
        std::lock_guard lock(mutex_);
        ++everyRequest_;
      }
      // The hub answers ranges itself, as scripted; the library must not.
      const_cast<httplib::Request&>(request).ranges.clear();
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server_.server().Get(R"(/(.+)/resolve/([^/]+)/(.+))",
                         [this](const httplib::Request& request, httplib::Response& response) {
                           serve(request.matches[1].str() + "@" + request.matches[2].str() + "/" +
                                     request.matches[3].str(),
                                 request, response);
                         });
    server_.start();
  }
  ~FakeModelHub() {
    release();
    server_.stop();
  }

  std::string url() const { return server_.url(); }

  // Deterministic bytes of a given size, different per seed.
  static std::string generated(std::int64_t size, std::uint32_t seed = 1) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::uint32_t state = seed * 2654435761u + 12345u;
    for (auto& byte : bytes) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<char>(state >> 24);
    }
    return bytes;
  }

  void addFile(const std::string& repo, const std::string& revision, const std::string& path, std::string content) {
    std::lock_guard lock(mutex_);
    files_[key(repo, revision, path)] = std::move(content);
  }
  void script(const std::string& repo, const std::string& revision, const std::string& path, std::vector<Fault> faults) {
    std::lock_guard lock(mutex_);
    auto& queue = faults_[key(repo, revision, path)];
    queue.insert(queue.end(), faults.begin(), faults.end());
  }

  // The Range header of every request for the file, in order ("" for none).
  std::vector<std::string> ranges(const std::string& repo, const std::string& revision, const std::string& path) {
    std::lock_guard lock(mutex_);
    return ranges_[key(repo, revision, path)];
  }
  std::size_t requestCount() {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [name, list] : ranges_) count += list.size();
    return count;
  }
  // Every request that reached the hub, for a file or not (a look at its front page).
  std::size_t everyRequestCount() {
    std::lock_guard lock(mutex_);
    return everyRequest_;
  }

  // Waits until a scripted pause is reached.
  bool waitUntilHeld(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return held_ > 0; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  static std::string key(const std::string& repo, const std::string& revision, const std::string& path) {
    return repo + "@" + revision + "/" + path;
  }

  void serve(const std::string& name, const httplib::Request& request, httplib::Response& response) {
    Fault fault;
    std::string content;
    {
      std::lock_guard lock(mutex_);
      ranges_[name].push_back(request.get_header_value("Range"));
      auto file = files_.find(name);
      if (file == files_.end()) {
        response.status = 404;
        return;
      }
      content = file->second;
      if (auto& queue = faults_[name]; !queue.empty()) {
        fault = queue.front();
        queue.pop_front();
      }
    }
    if (fault.status != 0) {
      response.status = fault.status;
      if (fault.retryAfter) response.set_header("Retry-After", *fault.retryAfter);
      return;
    }
    auto size = static_cast<std::int64_t>(content.size());
    std::int64_t start = 0;
    std::string range = request.get_header_value("Range");
    if (!range.empty() && !fault.ignoreRange) {
      start = std::stoll(range.substr(6));
      if (start >= size) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
      }
      response.status = 206;
      response.set_header("Content-Range", fault.contentRange.value_or("bytes " + std::to_string(start) + "-" +
                                                                       std::to_string(size - 1) + "/" +
                                                                       std::to_string(size)));
    } else {
      response.status = 200;
    }
    auto body = std::make_shared<std::string>(content.substr(static_cast<std::size_t>(start)));
    response.set_content_provider(body->size(), "application/octet-stream",
                                  [this, body, fault](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    return provide(*body, offset, fault, sink);
                                  });
  }

  bool provide(const std::string& body, std::size_t offset, const Fault& fault, httplib::DataSink& sink) {
    constexpr std::size_t piece = 64 * 1024;
    auto at = static_cast<std::int64_t>(offset);
    if (fault.dropAfterBytes >= 0 && at >= fault.dropAfterBytes) return false;
    if (fault.holdAfterBytes >= 0 && at >= fault.holdAfterBytes) {
      std::unique_lock lock(mutex_);
      ++held_;
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(60), [&] { return released_; });
      --held_;
    }
    std::size_t count = std::min(piece, body.size() - offset);
    for (std::int64_t limit : {fault.dropAfterBytes, fault.holdAfterBytes}) {
      if (limit > at) count = std::min(count, static_cast<std::size_t>(limit - at));
    }
    return sink.write(body.data() + offset, count);
  }

  LoopbackServer server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::deque<Fault>> faults_;
  std::map<std::string, std::vector<std::string>> ranges_;
  int held_ = 0;
  bool released_ = false;
  std::size_t everyRequest_ = 0;
};

// The progress reports of one installer call, collected from whatever
// thread the download reports on.
template <typename Progress>
class ProgressRecorder {
 public:
  std::function<void(const Progress&)> callback() {
    return [this](const Progress& progress) {
      std::lock_guard lock(mutex_);
      list_.push_back(progress);
    };
  }
  std::vector<Progress> taken() {
    std::lock_guard lock(mutex_);
    return list_;
  }

 private:
  std::mutex mutex_;
  std::vector<Progress> list_;
};

// A file of the given size that occupies no blocks: an installed model file
// of a pinned size, as far as sizes go.
inline void makeSparseFile(const std::filesystem::path& file, std::int64_t size) {
  std::filesystem::create_directories(file.parent_path());
  { std::ofstream create(file, std::ios::binary | std::ios::trunc); }
  std::filesystem::resize_file(file, static_cast<std::uintmax_t>(size));
}

}  // namespace dedava::testing
