#pragma once
// The program's own commands: name lookup, argument taking and replies.
#include "commands/records.h"
#include "shell/call.h"

namespace tolvane {

bool command_handler(shell::CommandCall call);
bool dispatch_command(shell::CommandCall call);
// The record as its JSON object, `code` first and `message` second.
std::string app_error_to_invoke_error(AppError error);

}  // namespace tolvane
