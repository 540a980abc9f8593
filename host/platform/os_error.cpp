#include "platform/os_error.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>

#include "platform/text.h"

namespace tolvane::platform {

std::string locale_text_to_utf8(const std::string& text, const char* codeset) {
    if (!codeset || is_valid_utf8(text) || std::strcmp(codeset, "UTF-8") == 0) return text;
    iconv_t converter = iconv_open("UTF-8", codeset);
    if (converter == reinterpret_cast<iconv_t>(-1)) return text;
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    char* to = out.data();
    std::size_t out_left = out.size();
    while (in_left > 0) {
        if (iconv(converter, &in, &in_left, &to, &out_left) != static_cast<std::size_t>(-1)) break;
        if (errno != EILSEQ && errno != EINVAL) break;
        // A byte the locale's character set does not know becomes U+FFFD.
        if (out_left < 3) break;
        std::memcpy(to, "\xEF\xBF\xBD", 3);
        to += 3;
        out_left -= 3;
        ++in;
        --in_left;
    }
    iconv_close(converter);
    out.resize(out.size() - out_left);
    return out;
}

std::string os_error_text(int code) {
    char buffer[256];
    // The GNU strerror_r may return a static string instead of filling the buffer. The text
    // is in the locale's language and character set; the page gets UTF-8.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return locale_text_to_utf8(text, nl_langinfo(CODESET)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace tolvane::platform
