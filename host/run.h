#pragma once

namespace tolvane {

// Assembles the application on the shell and runs it until the window closes.
[[noreturn]] void run(int argc, char** argv);

}  // namespace tolvane
