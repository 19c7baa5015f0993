// What the remote service's tests share: a key of the service's form, a
// digest to stamp records with, the pinned model and the event-stream framing.
#pragma once

#include "remotellm/audited_remote_model.h"

#include <string>

namespace dedava::testing {

// A key of the service's form that no account has.
inline constexpr const char* kKey = "sk-or-v1-0123456789abcdef0123456789abcdef";

// A SHA-256 digest in hexadecimal, of nothing in particular.
inline const std::string kHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The model the requests are pinned to.
inline const AuditedRemoteModel& pinned() { return AuditedRemoteModel::openRouterQwen38_27B(); }

// One event of the service's stream, carrying `json`.
inline std::string event(const std::string& json) { return "data: " + json + "\n\n"; }

}  // namespace dedava::testing
