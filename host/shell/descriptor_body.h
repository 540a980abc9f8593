#pragma once
// A call's body handed over as an open file (a memory file made by the page's process): where
// the work runs, it is copied from the file to where it goes, or read whole; only a regular
// file is taken, at the size it has when first looked at.
#include <memory>

#include "shell/facilities.h"

namespace tolvane::shell {

// Takes ownership of `fd`; it is closed when the body is released.
std::shared_ptr<BodySource> descriptor_body(int fd);

}  // namespace tolvane::shell
