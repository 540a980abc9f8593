#pragma once
#include <string>

namespace tolvane::platform {

// The display text of an operating-system error: the system's message, then
// " (os error N)" with the system's own error number.
std::string os_error_text(int code);

}  // namespace tolvane::platform
