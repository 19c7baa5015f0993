#pragma once

#include <cstdint>

namespace dedava {

// True when a process with this id exists (signal 0 can be sent, or sending
// fails only for lack of permission); false for ids below 1.
bool processIsAlive(std::int32_t pid);

}  // namespace dedava
