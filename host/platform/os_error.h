#pragma once
#include <string>

namespace tolvane::platform {

// The display text of an operating-system error: the system's message, then
// " (os error N)" with the system's own error number.
std::string os_error_text(int code);

// A text the system gave in the locale's character set `codeset` (as nl_langinfo names it),
// as UTF-8; bytes that do not convert become U+FFFD.
std::string locale_text_to_utf8(const std::string& text, const char* codeset);

}  // namespace tolvane::platform
