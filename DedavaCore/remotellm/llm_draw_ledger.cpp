/*
 * Keeps a package's per-key re-roll counts in a JSON file and raises them under a lock. An advance
 * takes the process mutex, then an exclusive lock on a separate lock file, loads the ledger,
 * raises the counts in memory and saves once at the end, so a failure on the way leaves the stored
 * file as it was. Loading takes no lock and treats an absent file as an empty ledger. I/O and
 * decoding failures become LLMDrawLedgerError, while a vanished package is reported as
 * DedavaPackageMissingError.
 */
#include "remotellm/llm_draw_ledger.h"

#include "foundation/durable_file.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "runtime/package_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

namespace dedava {

namespace fs = std::filesystem;

namespace {

// Nothing here deletes this file after use. An flock belongs to the opened file and not to its
// name, so deleting it while it is held would let another process create and lock a new one at the
// same time.
constexpr std::string_view kLockFileName = "draw-ledger.lock";

std::string systemText(int error) { return std::strerror(error); }

// A failed status query also counts as "not a directory", so callers treat a package they cannot
// examine like one that is gone.
bool isDirectory(const fs::path& path) {
  std::error_code ignored;
  return fs::is_directory(path, ignored);
}

LLMDrawLedgerError unreadable(const fs::path& url, const std::string& description) {
  return {LLMDrawLedgerError::Kind::unreadable, url.string() + " — " + description};
}

// The whole ledger, read only as a plain file inside the package; none when
// there is no file at the path.
std::optional<std::string> readLedger(const fs::path& packageURL) {
  // ledgerURL standardizes the package path in the same way, so the relative path below comes out
  // as llm-draws/draw-ledger.json, without any ".." steps.
  const fs::path package = standardizedPackagePath(packageURL);
  const fs::path url = LLMDrawLedgerStore::ledgerURL(packageURL);
  try {
    return readPackageRecord(package, url.lexically_relative(package), largestDrawLedgerBytes);
  } catch (const DurableFileError& error) {
    // Only a failed open with one of these two codes means "no ledger yet": the file or a folder
    // above it is absent, or a part of the path is not a folder. A missing package therefore also
    // reads as no ledger. Other failures must throw, because taking them for an empty ledger would
    // restart the counts at zero.
    if (error.operation() == "open" && (error.errorNumber() == ENOENT || error.errorNumber() == ENOTDIR)) {
      return std::nullopt;
    }
    throw unreadable(url, systemText(error.errorNumber()));
  } catch (const PackageRecordRefusedError& refusal) {
    throw unreadable(url, refusal.what());
  }
}

// Advances of this process wait for one another here, and for those of other
// processes on the lock file beside the ledger. (The ledger itself is replaced
// by a rename on every save, so a lock on it would not hold across saves.)
std::mutex& advanceMutex() {
  static std::mutex mutex;
  return mutex;
}

// Owns the descriptor that carries the lock. It can be moved but not copied, so exactly one object
// closes the descriptor and the lock lasts as long as that object.
class LedgerFileLock {
 public:
  // Creates the ledger's folder and locks its lock file, waiting for another
  // holder. None when the package is gone (the caller reports that).
  static std::optional<LedgerFileLock> acquire(const fs::path& packageURL) {
    if (!isDirectory(packageURL)) return std::nullopt;
    const fs::path folder = LLMDrawLedgerStore::directory(packageURL);
    std::optional<HeldFolder> held;
    try {
      held.emplace(createDirectoryInsidePackage(folder, packageURL));
    } catch (const DedavaPackageMissingError&) {
      return std::nullopt;
    } catch (const std::exception& error) {
      throw LLMDrawLedgerError(LLMDrawLedgerError::Kind::unwritable, error.what());
    }
    const fs::path file = folder / std::string(kLockFileName);
    int fd = -1;
    try {
      fd = held->openFile(kLockFileName, O_RDWR | O_CREAT, 0644);
    } catch (const DurableFileError& error) {
      throw failure("open", file, error.errorNumber());
    }
    // Without LOCK_NB the call blocks until the other holder lets go. A signal can interrupt the
    // wait with EINTR, which is no failure, so the wait starts again.
    while (::flock(fd, LOCK_EX) != 0) {
      // Copied at once because the close below may overwrite errno.
      const int error = errno;
      if (error == EINTR) continue;
      ::close(fd);
      throw failure("lock", file, error);
    }
    return LedgerFileLock(fd);
  }

  // Leaves -1 in the source, so its destructor does not close the descriptor that the new object
  // now holds.
  LedgerFileLock(LedgerFileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LedgerFileLock& operator=(LedgerFileLock&&) = delete;
  ~LedgerFileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
  }

 private:
  explicit LedgerFileLock(int fd) : fd_(fd) {}
  static LLMDrawLedgerError failure(const char* step, const fs::path& file, int error) {
    return {LLMDrawLedgerError::Kind::unwritable,
            std::string("Could not ") + step + " " + file.string() + ": " + systemText(error)};
  }
  int fd_;
};

std::string ledgerErrorText(LLMDrawLedgerError::Kind kind, const std::string& detail) {
  switch (kind) {
    case LLMDrawLedgerError::Kind::unreadable: return "The LLM draw ledger could not be read: " + detail;
    case LLMDrawLedgerError::Kind::unwritable:
      return "The LLM draw ledger could not be saved, so the retry was refused before any request: " + detail;
    case LLMDrawLedgerError::Kind::exhausted:
      return "This stage has used every re-roll the sampling schedule allows, so the retry was refused before any "
             "request: " +
             detail;
  }
  return detail;
}

// Lets a missing package through unchanged and turns other failures into unwritable, unless the
// package has disappeared in the meantime.
void save(const LLMDrawLedger& ledger, const fs::path& packageURL) {
  try {
    writeInsidePackage(LLMDrawLedgerStore::ledgerURL(packageURL), dumpJsonPretty(ledger.toJson()), packageURL);
  } catch (const DedavaPackageMissingError&) {
    throw;
  } catch (const std::exception& error) {
    // The write may have failed because the package was removed while it ran. Looking again lets
    // the caller hear of the missing package instead of a general save error.
    if (!isDirectory(packageURL)) throw DedavaPackageMissingError(packageURL);
    throw LLMDrawLedgerError(LLMDrawLedgerError::Kind::unwritable, error.what());
  }
}

}  // namespace

std::optional<std::int64_t> LLMDrawLedger::generation(const std::string& key) const {
  const auto found = generations.find(key);
  if (found == generations.end()) return std::nullopt;
  return found->second;
}

Json LLMDrawLedger::toJson() const {
  return JsonObjectWriter().set("schemaVersion", schemaVersion).set("generations", generations).take();
}

LLMDrawLedger LLMDrawLedger::fromJson(const Json& json, const JsonPath& path) {
  const JsonObjectReader reader(json, path);
  LLMDrawLedger ledger;
  ledger.schemaVersion = reader.required<int>("schemaVersion");
  ledger.generations = reader.required<std::map<std::string, std::int64_t>>("generations");
  return ledger;
}

// The base class is initialised first and only reads detail, so the message is complete before
// detail is moved into the member.
LLMDrawLedgerError::LLMDrawLedgerError(Kind kind, std::string detail)
    : std::runtime_error(ledgerErrorText(kind, detail)), kind_(kind), detail_(std::move(detail)) {}

fs::path LLMDrawLedgerStore::directory(const fs::path& packageURL) {
  return standardizedPackagePath(packageURL) / std::string(directoryName);
}

fs::path LLMDrawLedgerStore::ledgerURL(const fs::path& packageURL) {
  return directory(packageURL) / std::string(fileName);
}

// Takes no lock, so the result may be out of date as soon as it returns. Code that wants to change
// the counts must go through advance, which loads again under the lock.
LLMDrawLedger LLMDrawLedgerStore::load(const fs::path& packageURL) {
  const fs::path url = ledgerURL(packageURL);
  const auto bytes = readLedger(packageURL);
  if (!bytes) return {};
  // Declared outside the try so that the schema and range errors below are thrown outside it.
  // Inside, the catch would wrap them a second time and repeat the path.
  LLMDrawLedger ledger;
  try {
    ledger = decodeJson<LLMDrawLedger>(parseJson(*bytes, JsonPath("ledger")), JsonPath("ledger"));
  } catch (const std::exception& error) {
    throw unreadable(url, error.what());
  }
  if (ledger.schemaVersion != LLMDrawLedger::currentSchemaVersion) {
    throw LLMDrawLedgerError(LLMDrawLedgerError::Kind::unreadable,
                             url.string() + " is schema " + formatInteger(ledger.schemaVersion) +
                                 "; this build speaks " + formatInteger(LLMDrawLedger::currentSchemaVersion));
  }
  for (const auto& [key, generation] : ledger.generations) {  // in key order
    // With this range enforced, advance can add one to a loaded count without overflow.
    if (generation < 0 || generation > LLMDrawLedger::maximumGeneration) {
      throw LLMDrawLedgerError(LLMDrawLedgerError::Kind::unreadable,
                               url.string() + " records generation " + formatInteger(generation) + " for " + key +
                                   "; the schedule accepts 0..." + formatInteger(LLMDrawLedger::maximumGeneration));
    }
  }
  return ledger;
}

std::optional<std::int64_t> LLMDrawLedgerStore::generation(const std::string& key, const fs::path& packageURL) {
  return load(packageURL).generation(key);
}

void LLMDrawLedgerStore::advance(const std::vector<std::string>& keys, const fs::path& packageURL) {
  // One mutex serves every package, so advances of different packages in this process also wait
  // for each other. Locals are destroyed in reverse order, so the file lock is released before the
  // mutex.
  const std::lock_guard processLock(advanceMutex());
  // Must come before the load: two processes that both read generation 4 would otherwise both save
  // 5. It is empty when the package is gone, and the check before the save then reports that.
  const auto fileLock = LedgerFileLock::acquire(packageURL);
  LLMDrawLedger ledger = load(packageURL);
  for (const auto& key : keys) {
    // Reads the count in memory, so a repeated key builds on its own earlier raise: with "a" at 4,
    // the keys {"a", "a"} give 5 and then 6. A key without an entry starts from 0 and is stored as
    // 1.
    const std::int64_t current = ledger.generation(key).value_or(0);
    // The maximum itself can be reached, but not passed. Throwing here also drops the raises
    // already made for earlier keys, since nothing has been saved yet.
    if (current >= LLMDrawLedger::maximumGeneration) {
      throw LLMDrawLedgerError(LLMDrawLedgerError::Kind::exhausted,
                               key + " is already at generation " + formatInteger(LLMDrawLedger::maximumGeneration));
    }
    ledger.generations[key] = current + 1;
  }
  if (!isDirectory(packageURL)) throw DedavaPackageMissingError(packageURL);
  save(ledger, packageURL);
}

}  // namespace dedava
