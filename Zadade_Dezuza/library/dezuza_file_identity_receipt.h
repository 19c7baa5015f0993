// The receipt form of a file identity: what a preview copy's receipt keeps
// of a file. The inode is kept only where it is stable, on a volume that
// keeps persistent file identifiers (statfs: vfat, exfat, fuseblk, other FUSE
// and network file systems say no); elsewhere a file is matched on its size
// and times alone. The device is never kept: a drive may come back under
// another device number. And its JSON object: "inode" (left out when absent),
// "size", "modifiedSeconds", "modifiedNanoseconds", "createdSeconds",
// "createdNanoseconds".
#pragma once

#include "foundation/json_value.h"
#include "library/dezuza_recording_hash_memo.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace dedava::dezuza {

// Whether the volume holding the file keeps persistent file identifiers;
// none when that can't be read.
using PersistentFileIdentifiers = std::function<std::optional<bool>(const std::filesystem::path&)>;
std::optional<bool> volumeKeepsPersistentFileIdentifiers(const std::filesystem::path& file);

// The identity without its device, and with its inode dropped unless the
// file's volume says it keeps persistent identifiers.
DezuzaFileIdentity receiptIdentity(DezuzaFileIdentity identity, const std::filesystem::path& file,
                                   const PersistentFileIdentifiers& persistent = volumeKeepsPersistentFileIdentifiers);

// The JSON object; decoding requires every key but "inode" (missing or null:
// absent) and values that are whole numbers in range. Throws JsonDecodeError.
Json fileIdentityJson(const DezuzaFileIdentity& identity);
DezuzaFileIdentity fileIdentityFromJson(const Json& json, const JsonPath& path);

}  // namespace dedava::dezuza
