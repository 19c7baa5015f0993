// Speaker turns in RTTM text files (one SPEAKER record per line), for scoring
// a diarization against a reference and exchanging it with other tools. Only
// SPEAKER records are read; other record types, comments (";" or "#") and
// blank lines are skipped but still counted in line numbers.
#pragma once

#include "transcription/speaker_turn.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

struct RTTM {
  // The most an RTTM file read whole may hold: a line of about 60 bytes per
  // turn, a million turns.
  static constexpr std::size_t largestFileBytes = 64 * 1000 * 1000;

  // The first bad SPEAKER record: "RTTM line 3: expected at least 8 fields, got 7".
  class ParseError : public std::runtime_error {
   public:
    ParseError(std::int64_t line, std::string reason);
    std::int64_t line() const { return line_; }
    const std::string& reason() const { return reason_; }
    std::string description() const { return what(); }

   private:
    std::int64_t line_;
    std::string reason_;
  };

  // A file that cannot be read, or whose bytes are not UTF-8 text.
  class FileError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // An identifier that cannot be written: a line break in it would start a
  // second, forged record.
  class RenderError : public std::invalid_argument {
   public:
    using std::invalid_argument::invalid_argument;
  };

  // The turns in file order: speaker = field 8, start = field 4, end = start +
  // field 5. Throws ParseError; never returns part of a file.
  static std::vector<SpeakerTurn> parse(std::string_view text);
  // Reads the file as UTF-8 text and parses it; throws FileError or ParseError.
  static std::vector<SpeakerTurn> parseFile(const std::filesystem::path& file);
  // The bytes of a file already read, which must be UTF-8 text; `source`
  // names the file in the FileError.
  static std::vector<SpeakerTurn> parseText(std::string_view bytes, std::string_view source);
  // "SPEAKER <fileID> 1 <start> <duration> <NA> <NA> <speaker> <NA> <NA>" per
  // turn, times with three decimals, each line ending in a line feed.
  // Throws RenderError for an identifier holding a line break.
  static std::string render(const std::vector<SpeakerTurn>& turns, std::string_view fileID);
};

}  // namespace dedava
