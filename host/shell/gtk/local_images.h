#pragma once
// Serves the app scheme's local-image route: the file is read on a worker thread and the request
// is answered on the main thread.
#include <webkit2/webkit2.h>

namespace tolvane::shell {

void serve_local_image(WebKitURISchemeRequest* request);

}  // namespace tolvane::shell
