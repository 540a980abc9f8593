/*
 * Builds the JavaScript that the shell runs in a page. The script texts are fixed, and only the
 * bridge has placeholders, which are filled with values written as script literals. The dialog and
 * link scripts reach the host through the object that the bridge defines and do nothing without
 * it, so the bridge has to run before them. Events travel the other way: event_script makes a call
 * to the bridge's emit function, which drops it unless it carries the key the bridge was built
 * with.
 */
#include "shell/page_scripts.h"

#include <nlohmann/json.hpp>

namespace tolvane::shell {

namespace {

// Each search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, as an empty string is found at every position and the
// loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// JSON text is a valid script expression once "</" and the two line separators are escaped.
std::string script_safe(std::string json_text) {
    // Keeps a "</script>" inside a string from closing a script element. In JSON and in JavaScript
    // "\/" is just a slash, so the value stays the same: "</b>" is written as "<\/b>" and reads
    // back as "</b>".
    json_text = replace_all(json_text, "</", "<\\/");
    // JSON allows these two separators raw inside a string, but older JavaScript engines take them
    // as line ends, which would break the literal.
    json_text = replace_all(json_text, "\u2028", "\\u2028");
    return replace_all(json_text, "\u2029", "\\u2029");
}

std::string script_literal(const std::string& value) {
    // With the `replace` handler malformed UTF-8 becomes U+FFFD, where the default handler would
    // throw. Other characters beyond ASCII are left as they are (the `false`), which is why
    // script_safe still has separators to escape.
    return script_safe(nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Runs once per page: it returns early if the bridge exists or the message handler is missing. A
// reply to invoke starts with a status character before its JSON: '1' resolves with the value, and
// another character rejects with it, so "1[2]" gives [2]. Every listen call tells the host, but
// unlisten is sent only when an event's last callback goes, and calling the returned remover twice
// is harmless. emit walks a copy of the set, so callbacks may add or remove listeners meanwhile,
// and one that throws does not stop the rest.
constexpr const char* kBridge = R"JS((function () {
  'use strict';
  if (window.__TOLVANE_IPC__ || !window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.tolvane) return;
  var KEY = __KEY__;
  var ORIGIN = __ORIGIN__;
  var handler = window.webkit.messageHandlers.tolvane;
  var nativeFetch = window.fetch.bind(window);
  // Left by the program's page extension when it is loaded; kept here and hidden from the page.
  var handText = typeof window.__TOLVANE_SEND_TEXT__ === 'function' ? window.__TOLVANE_SEND_TEXT__ : null;
  var takeText = typeof window.__TOLVANE_TAKE_TEXT__ === 'function' ? window.__TOLVANE_TAKE_TEXT__ : null;
  delete window.__TOLVANE_SEND_TEXT__;
  delete window.__TOLVANE_TAKE_TEXT__;
  var listeners = new Map();

  function settle(reply) {
    var text = String(reply);
    var value = JSON.parse(text.slice(1));
    if (text.charAt(0) === '1') return value;
    throw value;
  }

  // Lone surrogates cannot travel as JSON text; they become U+FFFD, as in every other text.
  function wellFormed(key, value) {
    return typeof value === 'string' && value.toWellFormed ? value.toWellFormed() : value;
  }

  // A call that cannot be written out fails its promise; nothing is thrown at the caller.
  function invoke(cmd, args) {
    var message;
    try {
      message = JSON.stringify({ key: KEY, cmd: String(cmd), args: args === undefined ? {} : args }, wellFormed);
    } catch (error) {
      return Promise.reject(error);
    }
    return handler.postMessage(message).then(settle);
  }

  // A call on the byte path: the body (bytes, or a string sent as UTF-8) is the request's,
  // and the answer is the response itself, for the caller to read as bytes or as text.
  function invokeRaw(cmd, args, body) {
    var headers;
    try {
      headers = {
        'Tolvane-Key': KEY,
        'Tolvane-Invoke': encodeURIComponent(wellFormed('', String(cmd))),
        'Tolvane-Args': encodeURIComponent(JSON.stringify(args === undefined ? {} : args, wellFormed)),
        'Content-Type': 'application/octet-stream'
      };
    } catch (error) {
      return Promise.reject(error);
    }
    return nativeFetch(ORIGIN + '/__ipc__', {
      method: 'POST',
      headers: headers,
      body: body === undefined ? new Uint8Array(0) : body
    }).then(function (response) {
      if (response.ok) return response;
      return response.text().then(function (text) {
        var error;
        try { error = JSON.parse(text); } catch (e) { error = text; }
        throw error;
      });
    });
  }

  // A call that carries a long text, or bytes (a typed array or a view of a buffer): handed over
  // as a memory file by the page extension, or else as the body of a byte-path call. Settles
  // with the result, as invoke does.
  function invokeText(cmd, args, text) {
    var argsText;
    var body = ArrayBuffer.isView(text) ? new Uint8Array(text.buffer, text.byteOffset, text.byteLength) : String(text);
    try {
      argsText = JSON.stringify(args === undefined ? {} : args, wellFormed);
    } catch (error) {
      return Promise.reject(error);
    }
    if (!handText) return invokeRaw(cmd, args, body).then(function (response) { return response.json(); });
    // The extension encodes a text of Latin-1 characters only in the engine's own way; any other
    // from its UTF-16, where lone surrogates become U+FFFD, as on the byte path.
    var narrow = typeof body === 'string' && !/[^\0-\xFF]/.test(body);
    return new Promise(function (resolve, reject) {
      handText(KEY, wellFormed('', String(cmd)), argsText, body, narrow, function (ok, json) {
        var value;
        try { value = JSON.parse(json); } catch (e) { value = json; }
        if (ok) resolve(value); else reject(value);
      });
    });
  }

  // A call answered by a text (a file's): { text, meta }, meta being what the host says beside
  // it. Through the page extension the host makes the text well formed; on the byte path the
  // web view decodes the bytes (malformed sequences become U+FFFD, a leading BOM is dropped).
  function invokeForText(cmd, args) {
    var argsText;
    try {
      argsText = JSON.stringify(args === undefined ? {} : args, wellFormed);
    } catch (error) {
      return Promise.reject(error);
    }
    if (!takeText) {
      return invokeRaw(cmd, args).then(function (response) {
        var meta;
        try { meta = JSON.parse(response.headers.get('Tolvane-Meta') || 'null'); } catch (e) { meta = null; }
        return response.text().then(function (text) { return { text: text, meta: meta }; });
      });
    }
    return new Promise(function (resolve, reject) {
      takeText(KEY, wellFormed('', String(cmd)), argsText, function (ok, json, text) {
        var value;
        try { value = JSON.parse(json); } catch (e) { value = json; }
        if (!ok) reject(value);
        else if (typeof text !== 'string') reject('The answer carried no text');
        else resolve({ text: text, meta: value });
      });
    });
  }

  function invokeBytes(cmd, args, body) {
    return invokeRaw(cmd, args, body).then(function (response) { return response.arrayBuffer(); });
  }

  function listen(event, callback) {
    var name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    var entry = { callback: callback };
    listeners.get(name).add(entry);
    invoke('plugin:event|listen', { event: name }).catch(function () {});
    return function () {
      var set = listeners.get(name);
      if (!set || !set.delete(entry)) return;
      if (set.size === 0) {
        listeners.delete(name);
        invoke('plugin:event|unlisten', { event: name }).catch(function () {});
      }
    };
  }

  function emit(key, event, payload) {
    if (key !== KEY) return;
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set).forEach(function (entry) {
      try { entry.callback(payload); } catch (e) { console.error(e); }
    });
  }

  Object.defineProperty(window, '__TOLVANE_IPC__', {
    value: Object.freeze({ invoke: invoke, invokeBytes: invokeBytes, invokeRaw: invokeRaw, invokeText: invokeText, invokeForText: invokeForText, listen: listen }),
    writable: false, configurable: false, enumerable: false
  });
  Object.defineProperty(window, '__TOLVANE_IPC_EMIT__', {
    value: emit, writable: false, configurable: false, enumerable: false
  });
})();
)JS";

// Neither replacement blocks as the browser's own would. alert returns at once and drops a
// failure, while confirm returns a promise for the host's answer, so page code must await it
// before testing it: the promise itself counts as true. A call without arguments sends an empty
// message.
constexpr const char* kDialogs = R"JS((function () {
  'use strict';
  var ipc = window.__TOLVANE_IPC__;
  if (!ipc) return;
  function text(args) { return args.length === 0 ? '' : String(args[0]); }
  window.alert = function () {
    ipc.invoke('plugin:dialog|message', { message: text(arguments) }).catch(function () {});
  };
  window.confirm = function () {
    return ipc.invoke('plugin:dialog|confirm', { message: text(arguments) });
  };
})();
)JS";

// The listener sits on window in the bubbling phase, so the page's own handlers run first and can
// keep a click by preventing its default. The composed path is searched from the innermost element
// outwards, which also finds links inside open shadow trees. Only a click that passes each test is
// cancelled and sent on: Ctrl with an https link goes to the host, while a plain click without a
// "_blank" target, or a link with a scheme outside the list, stays with the web view.
constexpr const char* kLinkOpener = R"JS((function () {
  'use strict';
  var ipc = window.__TOLVANE_IPC__;
  if (!ipc) return;
  var schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var path = event.composedPath();
    var link = null;
    for (var i = 0; i < path.length; i++) {
      if (path[i] && path[i].tagName === 'A') { link = path[i]; break; }
    }
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    var url;
    try { url = new URL(link.href); } catch (e) { return; }
    if (schemes.indexOf(url.protocol) === -1) return;
    event.preventDefault();
    ipc.invoke('plugin:opener|open_url', { url: url.href }).catch(function () {});
  });
})();
)JS";

}  // namespace

std::string bridge_script(const std::string& key, const std::string& origin) {
    // script_literal supplies the quotes, so the placeholders stand bare in the script text.
    std::string script = replace_all(kBridge, "__KEY__", script_literal(key));
    return replace_all(script, "__ORIGIN__", script_literal(origin));
}

std::string dialog_script() { return kDialogs; }

std::string link_opener_script() { return kLinkOpener; }

std::string event_script(const std::string& key, const std::string& event, const std::string& payload_json) {
    // The `&&` makes this a no-op in a page where the bridge was not installed. The payload is
    // pasted in as an expression and not quoted, so it must already be valid JSON text; the key
    // and the event name are plain strings and become literals here.
    return "window.__TOLVANE_IPC_EMIT__ && window.__TOLVANE_IPC_EMIT__(" + script_literal(key) + ", " +
           script_literal(event) + ", " + script_safe(payload_json) + ");";
}

}  // namespace tolvane::shell
