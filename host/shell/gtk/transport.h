#pragma once
// The two ways an answer goes back to the page: the script message's reply (text) and the
// app scheme's response (bytes). Each answers exactly once, on the window's thread.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "shell/facilities.h"

namespace tolvane::shell::gtk {

// `value` as compact JSON text; invalid UTF-8 in strings becomes U+FFFD.
std::string json_text(const nlohmann::json& value);

class Responder {
public:
    virtual ~Responder() = default;
    virtual void json(bool ok, const std::string& json) = 0;
    // `meta`, when not null, travels beside the bytes where the path allows (a header).
    virtual void bytes(std::vector<std::uint8_t> bytes, const nlohmann::json& meta = nullptr) = 0;
    // Whether replies are strings to the page, rather than a byte response.
    virtual bool carries_text() const { return false; }
    // A text in a memory file, with `meta` beside it; only the page's process takes one.
    virtual void file(std::shared_ptr<MemoryFile> file, const nlohmann::json& meta);
};
using ResponderPtr = std::shared_ptr<Responder>;

// Replies through the script message handler: "1" or "0" followed by JSON text.
ResponderPtr message_responder(WebKitScriptMessageReply* reply, JSCContext* context);
// Replies to a call of the page's process: whether it succeeded, and JSON text; with
// `answers_in_file`, bytes answer as a text in a memory file.
ResponderPtr user_message_responder(WebKitUserMessage* message, bool answers_in_file);
// Replies to a request of the app scheme: 200 with the bytes or JSON, 400 with the error JSON.
ResponderPtr scheme_responder(WebKitURISchemeRequest* request);

// The body of a request of the app scheme, to be read on any one thread, straight into one
// buffer of the size the request announced.
std::shared_ptr<BodySource> request_body(WebKitURISchemeRequest* request);

// Finishes a request of the app scheme with a whole body, and any headers beyond the type and
// the cache rule.
using HeaderList = std::vector<std::pair<std::string, std::string>>;
void finish_scheme_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                           std::vector<std::uint8_t> body, const HeaderList& extra_headers = {});

}  // namespace tolvane::shell::gtk
