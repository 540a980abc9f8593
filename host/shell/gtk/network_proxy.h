#pragma once
// The proxy that the program's web requests go through when TOLVANE_PROXY names one: the web
// view's loads and the host's own fetches alike. Addresses on this machine always go direct.
#include <gio/gio.h>

#include <optional>
#include <string>

namespace tolvane::shell::gtk {

// Host patterns that never go through the proxy, null-terminated for GLib and WebKit.
extern const char* const kDirectHosts[];

// TOLVANE_PROXY when it is an http, https or socks address; nothing otherwise.
std::optional<std::string> configured_proxy();

// A resolver for the configured proxy, or null when there is none (the caller owns it).
GProxyResolver* configured_proxy_resolver();

}  // namespace tolvane::shell::gtk
