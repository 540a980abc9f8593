#pragma once
// Text as the operating system hands it over: UTF-8 on this side, UTF-16 in the registry.
#include <string>
#include <string_view>

namespace tolvane::platform {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Checks UTF-8 that arrives in pieces, split anywhere: the answer is is_valid_utf8 of the
// pieces joined.
class Utf8Check {
public:
    void add(std::string_view piece);
    bool valid() const { return valid_ && pending_.empty(); }

private:
    std::string pending_;  // the start of a sequence that the next piece ends
    bool valid_ = true;
};

// UTF-8 to UTF-16; each byte that starts no well-formed sequence becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);

}  // namespace tolvane::platform
