#pragma once
// A call's body handed over as an open file (a memory file made by the page's process): it is
// read whole on the thread that does the work, and only a regular file is taken.
#include <memory>

#include "shell/facilities.h"

namespace tolvane::shell {

// Takes ownership of `fd`; it is closed when the body is released.
std::shared_ptr<BodySource> descriptor_body(int fd);

}  // namespace tolvane::shell
