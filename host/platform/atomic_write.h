#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvane::platform {

// Replaces the file at `path` with `data`, whole or not at all: the bytes go to a
// temporary file beside the target, which is synced and then renamed over it. An existing
// target keeps its permission bits, extended attributes (and its owner where the process may
// set it); a new file gets 0666 less the umask. A file with other hard links, or one in a
// folder that takes no new entries, is overwritten in place and synced instead. A symbolic link is followed to its final target, which
// is replaced while the link stays. Returns 0, or the errno of the step that failed (the
// old file is then untouched and no temporary file is left behind).
int write_file_replacing(const std::string& path, const std::uint8_t* data, std::size_t size);
// The same with the first `size` bytes of the open file `fd` (read from its start, whatever its
// offset), copied within the kernel; a file shorter than that fails the save with EIO.
int write_file_replacing_from(const std::string& path, int fd, std::size_t size);
// A save keeps the file it replaced open until this is called on the same thread (or until that
// thread's next save, or its end): freeing the old file's blocks can then wait until the save
// has been answered.
void release_replaced_files();

}  // namespace tolvane::platform
