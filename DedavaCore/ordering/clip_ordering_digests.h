// What question a stored ordering answered: the digest of a whole input set
// (with the prompt revision and request settings), one digest per clip, and
// the one rule that keeps a finished order without asking the model again.
#pragma once

#include "ordering/clip_ordering_record.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dedava::ClipOrdering {

// "clip-ordering-v2|28000|20480|thinking:true|": the prompt revision and the
// request settings every digest starts with.
std::string digestPrefix();

// SHA-256 (lower-case hex) of the prefix and the compact, key-sorted JSON of
// the inputs sorted by id; independent of the order the inputs come in.
std::string inputDigest(const std::vector<Input>& inputs);

// Each clip's id text mapped to the digest of that clip alone. Throws
// OrderingError (invalidInput) when two inputs share an id.
std::map<std::string, std::string> clipInputDigests(const std::vector<Input>& inputs);

// A finished order restricted to the current clips, when all of them are in
// it and none changed since; none otherwise.
std::optional<std::vector<Uuid>> filteredOrder(const Record& record, const std::vector<Input>& inputs);

}  // namespace dedava::ClipOrdering
