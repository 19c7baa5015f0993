/*
 * Decides how much of a file identity may be stored in a receipt, and converts that identity to
 * and from JSON. statfs names the type of the volume, a fixed list of types answers whether its
 * inode numbers last, and receiptIdentity drops the inode unless that answer is a clear yes.
 */
#include "library/dezuza_file_identity_receipt.h"

#include "foundation/json_codec.h"

#include <linux/magic.h>
#include <sys/vfs.h>

namespace dedava::dezuza {

namespace {

// File systems whose inode numbers are not kept across mounts.
constexpr long exfatMagic = 0x2011BAB0;
constexpr long fuseMagic = 0x65735546;
// The literal is too large for a signed 32-bit int; the cast brings it to `long`, the same type
// the caller casts f_type to, so the case labels compare equal.
constexpr long cifsMagic = static_cast<long>(0xFF534D42);
constexpr long smb2Magic = static_cast<long>(0xFE534D42);
constexpr long cephMagic = 0x00C36400;
constexpr long nineP = 0x01021997;

// A type that is not listed counts as keeping its identifiers, so a file system with unstable
// inodes must be added here.
bool keepsPersistentIdentifiers(long type) {
  switch (type) {
    case MSDOS_SUPER_MAGIC:
    case exfatMagic:
    case fuseMagic:
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case cifsMagic:
    case smb2Magic:
    case CODA_SUPER_MAGIC:
    case cephMagic:
    case AFS_SUPER_MAGIC:
    case nineP: return false;
    default: return true;
  }
}

}  // namespace

std::optional<bool> volumeKeepsPersistentFileIdentifiers(const std::filesystem::path& file) {
  struct statfs volume {};
  if (::statfs(file.c_str(), &volume) != 0) return std::nullopt;
  return keepsPersistentIdentifiers(static_cast<long>(volume.f_type));
}

DezuzaFileIdentity receiptIdentity(DezuzaFileIdentity identity, const std::filesystem::path& file,
                                   const PersistentFileIdentifiers& persistent) {
  // An answer of none also differs from true, so a volume that can't be read loses the inode just
  // like one that says no.
  if (persistent(file) != true) identity.inode.reset();
  identity.device.reset();
  return identity;
}

Json fileIdentityJson(const DezuzaFileIdentity& identity) {
  return JsonObjectWriter()
      .set("inode", identity.inode)
      .set("size", identity.size)
      .set("modifiedSeconds", identity.modifiedSeconds)
      .set("modifiedNanoseconds", identity.modifiedNanoseconds)
      .set("createdSeconds", identity.createdSeconds)
      .set("createdNanoseconds", identity.createdNanoseconds)
      .take();
}

DezuzaFileIdentity fileIdentityFromJson(const Json& json, const JsonPath& path) {
  if (!json.is_object()) throwJsonTypeError(path, "an object", json);
  JsonObjectReader reader(json, path);
  DezuzaFileIdentity identity;
  // Only the inode may be absent, because receiptIdentity may have dropped it.
  identity.inode = reader.optional<std::uint64_t>("inode");
  identity.size = reader.required<std::int64_t>("size");
  identity.modifiedSeconds = reader.required<std::int64_t>("modifiedSeconds");
  identity.modifiedNanoseconds = reader.required<std::int64_t>("modifiedNanoseconds");
  identity.createdSeconds = reader.required<std::int64_t>("createdSeconds");
  identity.createdNanoseconds = reader.required<std::int64_t>("createdNanoseconds");
  return identity;
}

}  // namespace dedava::dezuza
