#pragma once
// The texts with which a call is refused for a bad argument, shared by the program's own
// commands and the shell's facilities: "invalid args `{key}` for command `{command}`: {detail}".
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvane::shell {

// What a JSON value holds, as a rejection names it: "null", "boolean `true`", "integer `1`",
// "floating point `1.5`", "string", "sequence", "map".
std::string describe_found(const nlohmann::json& value);

// Parses a call's JSON text. A whole number too large for 64 bits stays a whole number: it is
// kept as its digits (a byte string of its own subtype), so that a rejection still names it an
// "integer". Gives a discarded value when the text is not JSON.
nlohmann::json parse_call_json(std::string_view text);

std::string argument_rejection(std::string_view command, std::string_view key, std::string_view detail);

// The details, one per way an argument goes wrong.
std::string missing_key_detail(std::string_view command, std::string_view key);
std::string bytes_payload_detail(std::string_view command, std::string_view key);
// "invalid type: {found}, expected {expected}", `expected` being e.g. "a string".
std::string wrong_type_detail(const nlohmann::json& value, std::string_view expected);

}  // namespace tolvane::shell
