// A session's export history: "exports.json" in the session folder (the
// folder that holds the session's package), a bare JSON array of export
// records, oldest first. Each finished clip or timeline export appends one
// record; nothing else edits, sorts or prunes the file. The session model is
// its only writer.
#pragma once

#include "timelineexport/export_record.h"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

struct DezuzaExportLedger {
  DezuzaExportLedger() = delete;

  static constexpr std::string_view filename = "exports.json";
  // The longest history read; a link, a FIFO or a device in its place is
  // refused too (PackageRecordRefusedError).
  static constexpr std::size_t largestFileBytes = std::size_t{16} << 20;

  // Why an append failed, in words for the user.
  class UpdateFailure : public std::runtime_error {
   public:
    enum class Kind {
      noPermission,   // no permission to read or write, or a read-only volume
      outOfSpace,     // the disk or the user's quota is full
      damaged,        // the file there is no readable history
      folderMissing,  // the session folder was moved or deleted
      other,
    };
    // Classifies any error: errno of a file operation first, then the kind of error.
    explicit UpdateFailure(const std::exception_ptr& error);
    Kind kind() const { return kind_; }
    std::string errorDescription() const { return what(); }

   private:
    UpdateFailure(Kind kind, std::string description) : std::runtime_error(std::move(description)), kind_(kind) {}
    static UpdateFailure from(const std::exception_ptr& error);
    Kind kind_;
  };

  // The file operations of an append. Tests swap in failing ones (a full disk
  // or a read-only volume cannot be had for real where tests run as root).
  struct Files {
    std::function<std::string(const std::filesystem::path&)> read;              // throws
    std::function<void(std::string_view, const std::filesystem::path&)> write;  // throws
    static Files system();  // the session folder's read and its writer (writeInsidePackage)
  };

  static std::filesystem::path url(const std::filesystem::path& containerURL);

  // The records in file order; empty when nothing is at the path. A read or
  // decoding failure (JsonDecodeError) is thrown unchanged.
  static std::vector<DezuzaExportRecord> load(const std::filesystem::path& containerURL);
  // "The file is damaged." for a decoding error, else the error's description.
  static std::string loadFailureReason(const std::exception_ptr& error);

  // Adds the record at the end unless a record with its id is there already
  // (then nothing is written and nothing fails). A history that cannot be read
  // is never overwritten; the file is replaced whole and synced, and only
  // while the session folder exists. Throws UpdateFailure only; the file is
  // unchanged after every failure.
  static void append(const DezuzaExportRecord& record, const std::filesystem::path& containerURL);
  static void append(const DezuzaExportRecord& record, const std::filesystem::path& containerURL, const Files& files);
};

}  // namespace dedava::dezuza
