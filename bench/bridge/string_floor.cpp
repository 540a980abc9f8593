// What a page string the size of a document costs in this engine at all, whatever carries it:
// the floor under an open or a save through the page. Each step is timed ROUNDS times on the
// bytes of DOCUMENT (UTF-8) and the median printed in ms, beside the plain read of the same bytes
// into memory that is already in use. Runs the engine alone, without a window.
// Usage: string_floor DOCUMENT ROUNDS
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "read_whole.h"

#include <JavaScriptCore/JavaScript.h>
#include <jsc/jsc.h>

namespace {

using Clock = std::chrono::steady_clock;

double median_ms(int rounds, const std::function<void()>& step) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        step();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double evaluate_ms(JSCContext* context, const char* script) {
    JSCValue* value = jsc_context_evaluate(context, script, -1);
    const double ms = jsc_value_to_double(value);
    g_object_unref(value);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int rounds = std::max(1, std::atoi(argv[2]));
    std::vector<char> bytes;
    if (!read_whole(argv[1], bytes)) return 1;
    const double plain_read = median_ms(rounds, [&] { read_whole(argv[1], bytes); });

    JSCContext* context = jsc_context_new();
    GBytes* utf8 = g_bytes_new_static(bytes.data(), bytes.size());
    JSCValue* text = nullptr;
    const double from_utf8 = median_ms(rounds, [&] {
        if (text) g_object_unref(text);
        text = jsc_value_new_string_from_bytes(context, utf8);
    });
    jsc_context_set_value(context, "text", text);
    const double units = evaluate_ms(context, "text.length");

    // Fresh memory the size of the string as UTF-16, each page touched once.
    const std::size_t size = static_cast<std::size_t>(units) * 2;
    const double fresh = median_ms(rounds, [&] {
        auto* memory = static_cast<volatile char*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        for (std::size_t at = 0; at < size; at += 4096) memory[at] = 1;
        ::munmap(const_cast<char*>(memory), size);
    });

    // A string taken in from UTF-16 through the engine's interface, which copies it twice.
    JSGlobalContextRef global = JSGlobalContextCreate(nullptr);
    std::vector<JSChar> wide(size / 2);
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<JSChar>(0x4E00 + i % 64);
    const double copy = median_ms(rounds, [&] {
        JSStringRef string = JSStringCreateWithCharacters(wide.data(), wide.size());
        JSValueMakeString(global, string);
        JSStringRelease(string);
        JSGarbageCollect(global);
    });

    // The same string encoded as UTF-8 by the engine, into memory already in use.
    std::vector<char> out(wide.size() * 3 + 1);
    JSStringRef held = JSStringCreateWithCharacters(wide.data(), wide.size());
    const double to_utf8 = median_ms(rounds, [&] { JSStringGetUTF8CString(held, out.data(), out.size()); });
    JSStringRelease(held);
    JSGlobalContextRelease(global);

    // Reading every character in a script, and making the string in a script from its UTF-16.
    const double loop = evaluate_ms(context, R"(
        (function () {
          const times = []
          for (let r = 0; r < 3; r++) {
            const start = Date.now()
            let sum = 0
            for (let i = 0; i < text.length; i++) sum = (sum + text.charCodeAt(i)) | 0
            times.push(Date.now() - start)
          }
          return times.sort((a, b) => a - b)[1]
        })())");
    const double pieces = evaluate_ms(context, R"(
        (function () {
          const codes = new Uint16Array(text.length)
          for (let i = 0; i < text.length; i++) codes[i] = text.charCodeAt(i)
          const start = Date.now()
          const parts = []
          for (let at = 0; at < codes.length; at += 32768) parts.push(String.fromCharCode.apply(null, codes.subarray(at, at + 32768)))
          const made = parts.join('')
          made.charCodeAt(0)
          return Date.now() - start
        })())");

    std::printf("document %zu bytes, %.0f UTF-16 units\n", bytes.size(), units);
    std::printf("plain read into memory in use: %.1f ms\n", plain_read);
    std::printf("touching fresh memory the size of the string (%.0f MB): %.1f ms (%.0fx the plain read)\n", size / 1048576.0,
                fresh, fresh / plain_read);
    std::printf("the engine making the string from the UTF-8 bytes (as the page extension does): %.1f ms (%.0fx)\n", from_utf8,
                from_utf8 / plain_read);
    std::printf("the engine taking in a string that size from its UTF-16: %.1f ms (%.0fx)\n", copy, copy / plain_read);
    std::printf("the engine encoding a string that size as UTF-8: %.1f ms\n", to_utf8);
    std::printf("a script reading every character once: %.1f ms (%.0fx)\n", loop, loop / plain_read);
    std::printf("a script making the string from its UTF-16 in pieces: %.1f ms (%.0fx)\n", pieces, pieces / plain_read);
    g_object_unref(text);
    g_bytes_unref(utf8);
    g_object_unref(context);
}
