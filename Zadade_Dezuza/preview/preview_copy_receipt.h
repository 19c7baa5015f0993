// The receipt beside every preview copy: which recording file and which copy
// file the copy was made as (both identities in receipt form), so that a
// later preparation reuses the copy only while both are still the same files.
// "<hash>.receipt.json" beside "<hash>.mp4"; one compact JSON object with
// "source" and "preview".
#pragma once

#include "library/dezuza_file_identity_receipt.h"

#include <filesystem>
#include <optional>

namespace dedava::dezuza {

struct DezuzaPreviewCacheProvenance {
  DezuzaFileIdentity source;
  DezuzaFileIdentity preview;
  bool operator==(const DezuzaPreviewCacheProvenance&) const = default;

  // Readers refuse more than this many bytes.
  static constexpr std::size_t readLimit = 16384;

  // The receipt's path: the copy's with its extension replaced by "receipt.json".
  static std::filesystem::path receiptFile(const std::filesystem::path& copy);
  // One bounded read; none when the file can't be opened or read, holds more
  // than the limit, or does not decode (unknown keys are ignored; "inode" may
  // be missing or null; every other key is required).
  static std::optional<DezuzaPreviewCacheProvenance> read(const std::filesystem::path& receipt);
  // Written atomically over any receipt there. Throws what DurableFile throws.
  void write(const std::filesystem::path& receipt) const;
};

}  // namespace dedava::dezuza
