// What the speaker tests share: the recording their speakers are heard in.
#pragma once

#include "foundation/uuid.h"

namespace dedava::testing {

inline const Uuid diarizedRecording = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");

}  // namespace dedava::testing
