#include "shell/arguments.h"

#include <charconv>
#include <cstdint>

namespace tolvane::shell {

namespace {

// The shortest positional decimal that reads back as the same double.
std::string shortest_decimal(double value) {
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc()) return std::to_string(value);
    return std::string(buffer, end);
}

}  // namespace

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
        return "byte array";
    case nlohmann::json::value_t::string:
        return "string";
    case nlohmann::json::value_t::discarded:
        break;
    }
    return "unit";
}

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

std::string wrong_type_detail(const nlohmann::json& value, std::string_view expected) {
    std::string text = "invalid type: " + describe_found(value) + ", expected ";
    return text.append(expected);
}

}  // namespace tolvane::shell
