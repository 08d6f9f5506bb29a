#pragma once
// The HTTP plugin's operations: fetch {url, method?, headers?: [[name, value], ...], body?,
// maxRedirections?} answers a resource id; fetch_send {rid} the response head; fetch_read_body
// {rid} everything of the body queued so far, up to 4 MiB of raw bytes (empty at the end);
// fetch_cancel and fetch_cancel_body {rid} end it. Every URL, redirects included, goes through the
// scope first. Each reads its call on the blocking pool; fetch_send and fetch_read_body then
// answer from the transfer loop, holding no thread while they wait. Fetches are resources of the
// calling page.

#include "shell/plugins/fetch.h"
#include "shell/plugins/plugin_call.h"
#include "shell/plugins/url_scope.h"
#include "shell/resources.h"
#include "shell/runtime.h"
#include "support/set_once.h"

namespace vorda::shell::plugins {

// The request a fetch call describes, checked: the URL within the scope, the method a token,
// no header that frames the message or names the peer, no body for GET or HEAD. The body is the
// call's raw bytes (taken out of it) or its JSON argument "body".
Result<FetchRequest> read_fetch_request(Call& call, const UrlScope& scope);

// The scope is set from the context once it is built; the cell, the runtime and the table must
// outlive the operations.
PluginOperations http_operations(const SetOnce<UrlScope>& scope, Runtime& runtime,
                                 ResourceTable& resources);

}  // namespace vorda::shell::plugins
