#pragma once
// Serves the app scheme's local-image route: the file is read on a worker thread within what the
// ledger allows the page, and the request is answered on the main thread.
#include <webkit2/webkit2.h>

#include "shell/local_image.h"

namespace tolvane::shell {

void serve_local_image(WebKitURISchemeRequest* request, LocalImageLedger& ledger);

}  // namespace tolvane::shell
