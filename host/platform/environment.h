#pragma once
// The process's environment, the names of its user and computer, and the computer's memory.
#include <cstdint>
#include <optional>
#include <string>

namespace tolvane::platform {

// The variable's value exactly as the system holds it; nothing when it is not set,
// the empty text when it is set to nothing.
std::optional<std::string> env_var(const char* name);

// The variable's value when it is set and valid text; nothing otherwise.
std::optional<std::string> env_text(const char* name);

// The folder that holds the user's own files (`HOME`), as the system holds it.
std::optional<std::string> profile_folder();

// The user's login name (`USER`) when it is valid text.
std::optional<std::string> user_name();

// The computer's host name when it can be read and is valid text.
std::optional<std::string> computer_name();

// The computer's physical memory in bytes, when the system tells it.
std::optional<std::uint64_t> physical_memory_bytes();

// Whether the folder of graphics devices holds a GPU's render node (`renderD…`). Without one,
// OpenGL is drawn by the driver's software renderer.
bool has_gpu_render_node(const std::string& devices = "/dev/dri");

// Whether a value of the web view's CPU painting switch (`WEBKIT_SKIA_ENABLE_CPU_RENDERING`)
// turns it on: set, and to anything but "0".
bool cpu_painting_chosen(const std::optional<std::string>& value);

}  // namespace tolvane::platform
