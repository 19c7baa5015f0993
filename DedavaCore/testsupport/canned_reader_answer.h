// The clip reader's canned answer that the whole-road tests hand the program
// in mock mode (DEDAVA_CANNED_LLM_RESPONSE): two clips of the mock
// transcript, its second and fourth sentences, in every recording.
#pragma once

namespace dedava::testing {

inline constexpr const char* twoClipReaderAnswer =
    R"({"clips":[{"focus":"U1","opening":{"unit":"U1","quote":null},"ending":{"unit":"U1","quote":null},)"
    R"("title":"Refusing work"},{"focus":"U3","opening":{"unit":"U3","quote":null},)"
    R"("ending":{"unit":"U3","quote":null},"title":"Grandfather"}]})";

}  // namespace dedava::testing
