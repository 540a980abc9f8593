#pragma once
// The update notifier's native command: the machine identifier.
#include <string>
#include <string_view>

namespace tolvane::commands {

// The product key's `MachineId`, else the hash of user name "@" computer name.
std::string get_machine_id();

// FNV-1a, 128-bit, as 32 lower-case hexadecimal digits.
std::string fnv1a_128_hex(std::string_view bytes);

}  // namespace tolvane::commands
