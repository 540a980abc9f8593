#pragma once
// Text as the operating system hands it over: UTF-8 on this side, UTF-16 in the registry.
#include <string>
#include <string_view>

namespace tolvane::platform {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// UTF-8 to UTF-16; each byte that starts no well-formed sequence becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);

}  // namespace tolvane::platform
