#pragma once
// Scripts the shell runs in the top frame before the page's own.
#include <string>

namespace tolvane::shell {

// The bridge: window.__TOLVANE_IPC__ with invoke, invokeBytes and listen. `key` is the
// per-run key that every call carries; only this script knows it.
std::string bridge_script(const std::string& key, const std::string& origin);
// window.alert and window.confirm routed to the native message and confirmation boxes.
std::string dialog_script();
// Links meant for a new window, or clicked with Ctrl or Shift, go to the default handler.
std::string link_opener_script();

// The script that hands one event to the page's listeners.
std::string event_script(const std::string& key, const std::string& event, const std::string& payload_json);

}  // namespace tolvane::shell
