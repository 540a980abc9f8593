#include "platform/os_error.h"

#include <cstring>

namespace tolvane::platform {

std::string os_error_text(int code) {
    char buffer[256];
    // The GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace tolvane::platform
