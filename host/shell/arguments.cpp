/*
 * Parses the JSON of a call without losing digits, and words the messages that reject bad
 * arguments. The reader stores a whole number too big for 64 bits as tagged bytes, and the
 * description of a found value later recognises the tag and prints the digits unchanged. The
 * detail functions each explain one kind of mistake, and argument_rejection puts such a detail
 * behind the names of the key and the command.
 */
#include "shell/arguments.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace tolvane::shell {

namespace {

// The subtype of a byte string that holds the digits of a whole number beyond 64 bits.
constexpr std::uint64_t kWholeNumberDigits = 0x49;

// The library's own reader, except for whole numbers beyond 64 bits, which it reads as floats.
class CallJsonReader : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
public:
    // The false turns exceptions off, so malformed text makes the parse return false.
    explicit CallJsonReader(nlohmann::json& result) : json_sax_dom_parser(result, false) {}
    // Hides the base method rather than overriding it. It is reached because sax_parse is a
    // template on the reader's own type, so the reader must be passed as this class.
    bool number_float(double value, const std::string& text) {
        // A point or exponent marks a real float. Without one, the text is an integer that did not
        // fit: 18446744073709551616 is kept as digits, while 18446744073709551615 still fits and
        // never comes here.
        if (text.find_first_of(".eE") != std::string::npos) return json_sax_dom_parser::number_float(value, text);
        nlohmann::json::binary_t digits(std::vector<std::uint8_t>(text.begin(), text.end()), kWholeNumberDigits);
        return binary(digits);
    }
};

// JSON text has no binary values of its own, so the tag cannot clash with anything else that was
// parsed.
bool is_whole_number_digits(const nlohmann::json& value) {
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kWholeNumberDigits;
}

// The shortest digits that read back as the same double, written without an exponent.
std::string shortest_decimal(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (error != std::errc()) return std::to_string(value);
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e = text.find('e');
    int exponent = 0;
    // from_chars accepts a minus but no plus, so a plus is stepped over first.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
    std::string sign = text.front() == '-' ? "-" : "";
    std::string digits;
    for (const char c : text.substr(sign.size(), e - sign.size())) {
        if (c != '.') digits += c;
    }
    // 1.25e+01 has the digits 125 and point 2, giving 12.5. For 1.5e-07 the point is -6, so six
    // zeros follow "0." and the result is 0.00000015. For 1e+20 the point is 21, and 20 zeros are
    // added with no decimal part.
    const int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    if (static_cast<std::size_t>(point) >= digits.size()) return sign + digits + std::string(point - digits.size(), '0');
    return sign + digits.substr(0, point) + "." + digits.substr(point);
}

}  // namespace

// Booleans and numbers show their value; strings, arrays and objects are named by kind alone,
// which keeps their contents out of the message.
std::string describe_found(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::boolean:
        return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer:
        return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned:
        return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
        return "floating point `" + shortest_decimal(value.get<double>()) + "`";
    case nlohmann::json::value_t::array:
        return "sequence";
    case nlohmann::json::value_t::object:
        return "map";
    case nlohmann::json::value_t::binary:
        if (is_whole_number_digits(value)) {
            const auto& digits = value.get_binary();
            return "integer `" + std::string(digits.begin(), digits.end()) + "`";
        }
        return "byte array";
    case nlohmann::json::value_t::string:
        return "string";
    case nlohmann::json::value_t::discarded:
        break;
    }
    return "unit";
}

nlohmann::json parse_call_json(std::string_view text) {
    nlohmann::json result;
    CallJsonReader reader(result);
    // The last argument demands that the text ends after one value, so "1 2" fails.
    if (!nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true)) {
        // `result` may be half filled after an error. The discarded marker also keeps failure
        // apart from a valid `null`.
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    return result;
}

// With key `path`, command `open` and detail "x" this reads: invalid args `path` for command
// `open`: x.
std::string argument_rejection(std::string_view command, std::string_view key, std::string_view detail) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(detail);
    return text;
}

std::string missing_key_detail(std::string_view command, std::string_view key) {
    std::string text = "command ";
    text.append(command).append(" missing required key ").append(key);
    return text;
}

std::string bytes_payload_detail(std::string_view command, std::string_view key) {
    std::string text = "command ";
    text.append(command).append(" expected a value for key ").append(key).append(" but the IPC call used a bytes payload");
    return text;
}

// For the number 5 and "a string" this gives: invalid type: integer `5`, expected a string. The
// caller supplies the article in `expected`.
std::string wrong_type_detail(const nlohmann::json& value, std::string_view expected) {
    std::string text = "invalid type: " + describe_found(value) + ", expected ";
    return text.append(expected);
}

}  // namespace tolvane::shell
