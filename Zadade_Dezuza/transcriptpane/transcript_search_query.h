// The one comparison behind transcript search: a query is found in a text
// whatever its letter case and accents ("CAFÉ" finds "cafe", "cafe" finds
// "Café"), by Unicode's default rules and no locale. Texts are folded one
// user-perceived character at a time (canonical decomposition, nonspacing
// marks dropped, default case folding), so a found stretch always starts and
// ends on whole characters of the original text.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

class TranscriptSearchQuery {
 public:
  // A stretch of the searched text, in UTF-8 bytes.
  struct Occurrence {
    std::size_t byteStart = 0;
    std::size_t byteEnd = 0;
    bool operator==(const Occurrence&) const = default;
  };

  // The query without White_Space (blanks and line breaks) at either end.
  static std::string_view trimmed(std::string_view query);

  // Folds the trimmed query once for many texts.
  explicit TranscriptSearchQuery(std::string_view query);
  ~TranscriptSearchQuery();
  TranscriptSearchQuery(TranscriptSearchQuery&&) noexcept;
  TranscriptSearchQuery& operator=(TranscriptSearchQuery&&) noexcept;

  // A blank query, or one that folds to nothing, finds nothing.
  bool isEmpty() const;
  bool isFoundIn(std::string_view text) const;
  // Every occurrence, searching from the start and going on after each one
  // (occurrences never overlap).
  std::vector<Occurrence> occurrencesIn(std::string_view text) const;

 private:
  struct Folded;
  std::unique_ptr<Folded> folded_;
};

}  // namespace dedava::dezuza
