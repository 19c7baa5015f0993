// Where a recording's reading record lives in the project package
// ("clip-reader/<UUID>.json") and how it is loaded, saved after every
// request, discarded when an older schema wrote it, and checked before use.
// The store holds no state: every operation works on the file named by the
// package folder and the recording's identifier.
#pragma once

#include "foundation/uuid.h"
#include "readings/reading_record.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace dedava::TranscriptReader {

// A record the store refuses to use (corruptData) or to delete
// (writeNotPermitted); the text is the user-facing description.
class RecordStoreError : public std::runtime_error {
 public:
  enum class Kind { corruptData, writeNotPermitted };
  RecordStoreError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

struct RecordStore {
  RecordStore() = delete;

  static constexpr std::string_view directoryName = "clip-reader";
  static constexpr std::string_view invalidRecordPrefix = "Invalid clip-reader record: ";

  // What a load found: a current record, a record of an older schema (only
  // its version was read) or no file.
  class Loaded {
   public:
    struct Stale {
      std::int64_t schemaVersion = 0;
      bool operator==(const Stale&) const = default;
    };
    struct Absent {
      bool operator==(const Absent&) const = default;
    };

    static Loaded current(Record record) { return Loaded(std::move(record)); }
    static Loaded stale(std::int64_t schemaVersion) { return Loaded(Stale{schemaVersion}); }
    static Loaded absent() { return Loaded(Absent{}); }

    const Record* currentRecord() const { return std::get_if<Record>(&value_); }
    std::optional<std::int64_t> staleVersion() const {
      const auto* stale = std::get_if<Stale>(&value_);
      return stale != nullptr ? std::optional(stale->schemaVersion) : std::nullopt;
    }
    bool isAbsent() const { return std::holds_alternative<Absent>(value_); }

    bool operator==(const Loaded&) const = default;

   private:
    using Value = std::variant<Record, Stale, Absent>;
    explicit Loaded(Value value) : value_(std::move(value)) {}
    Value value_;
  };

  static std::filesystem::path url(const std::filesystem::path& packageURL, const Uuid& sourceAssetID);

  // Reads "schemaVersion" first: 1 to 6 is stale and nothing else is read;
  // 0 or below, above 7, or no integer version throw RecordStoreError
  // (corruptData). A current record is decoded (JsonDecodeError passes, a bad serving
  // identity is corruptData) and validated. A read failure passes through;
  // a file that is a link, a FIFO or a device, or longer than a record may
  // be, is refused unread (PackageRecordRefusedError).
  static Loaded load(const std::filesystem::path& packageURL, const Uuid& sourceAssetID);
  // The same over the bytes of a record file named `fileName`.
  static Loaded decode(const std::string& bytes, const std::string& fileName, const Uuid& sourceAssetID);

  // Encodes the whole record before touching the disk, then writes it
  // durably to the file named after its sourceAssetID, creating the
  // "clip-reader" folder inside the package when needed. A package that is
  // missing before or during the save gives DedavaPackageMissingError and is
  // never recreated; a failed write leaves the previous file whole.
  static void save(const Record& record, const std::filesystem::path& packageURL);

  // The save on its own thread, waited for: returns once the file is
  // written and throws what the save threw.
  static void commit(const Record& record, const std::filesystem::path& packageURL);

  // Deletes the record only when it is stale. A load error passes through
  // (nothing is deleted); a current or absent record throws RecordStoreError
  // (writeNotPermitted).
  static void discardStale(const std::filesystem::path& packageURL, const Uuid& sourceAssetID);

  // Throws RecordStoreError (corruptData) for the first broken invariant of
  // a decoded record, "Invalid clip-reader record: " followed by the rule.
  static void validateStored(const Record& record, const Uuid& sourceAssetID);
};

}  // namespace dedava::TranscriptReader
