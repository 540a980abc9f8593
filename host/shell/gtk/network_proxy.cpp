/*
 * Reads the proxy setting from the environment and turns it into a GIO resolver that bypasses the
 * proxy for local hosts.
 */
#include "shell/gtk/network_proxy.h"

#include <glib.h>

namespace tolvane::shell::gtk {

const char* const kDirectHosts[] = {"localhost", "127.0.0.0/8", "::1", nullptr};

std::optional<std::string> configured_proxy() {
    const char* value = g_getenv("TOLVANE_PROXY");
    if (!value || !*value) return std::nullopt;
    // A bare "proxyhost:3128" parses with "proxyhost" as its scheme, so it counts as no proxy at
    // all.
    gchar* scheme = g_uri_parse_scheme(value);
    const std::string name = scheme ? scheme : "";
    g_free(scheme);
    if (name != "http" && name != "https" && name != "socks" && name != "socks5") return std::nullopt;
    return std::string(value);
}

GProxyResolver* configured_proxy_resolver() {
    const std::optional<std::string> proxy = configured_proxy();
    if (!proxy) return nullptr;
    return g_simple_proxy_resolver_new(proxy->c_str(), const_cast<gchar**>(kDirectHosts));
}

}  // namespace tolvane::shell::gtk
