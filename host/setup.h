#pragma once
#include "shell/shell.h"

namespace tolvane {

// Dresses the window "main": white background, shown, then the icon named in the registry,
// which is read and decoded on a thread of its own and set when ready. Every failure is
// ignored; it always reports success.
bool setup_main_window(shell::Application& app);

// The picture decoder's name for a format of the icon table ("PNG" gives "png"), or empty
// when the decoder here cannot read that format.
std::string decoder_type_for_format(const std::string& format);

}  // namespace tolvane
