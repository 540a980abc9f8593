#pragma once
// What passes between the shell and the program's own commands: a call from the page,
// its reply path, and the handle on the running application that a command may use.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane::shell {

// One answer to one call: a success value or an error value, each compact JSON text.
struct InvokeReply {
    bool ok = true;
    std::string json;
};
using ReplyPath = std::function<void(InvokeReply)>;

// The running application as a command sees it. Never built from the payload.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Sends an event to every listener of the page. Main thread only.
    virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
    // Runs `task` on the main thread, soon. Callable from any thread.
    virtual void post_to_main(std::function<void()> task) = 0;
};

using RawBytes = std::vector<std::uint8_t>;
using Payload = std::variant<nlohmann::json, RawBytes>;

struct CommandCall {
    std::string name;
    Payload payload;
    std::shared_ptr<AppHandle> app;
    ReplyPath reply;
};

// Returns true when the call was the handler's own (it has then been answered), false
// when the shell must answer "Command {name} not found" itself.
using CommandHandler = std::function<bool(CommandCall)>;

}  // namespace tolvane::shell
