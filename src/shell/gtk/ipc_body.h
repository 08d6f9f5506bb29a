#pragma once
// The body of an ipc request, read where the call runs, never on the main thread: a large body
// never holds up the window.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "shell/ipc.h"
#include "shell/shell.h"
#include "support/result.h"

typedef struct _GInputStream GInputStream;

namespace vorda::shell::gtk {

// Reads a body stream a piece at a time, each piece appended once (nothing is filled ahead of
// the read); refuses it with `too_large` as soon as it passes `cap` bytes, before it is read
// whole.
Result<std::string> read_ipc_body(GInputStream* stream, std::size_t cap,
                                  std::string_view too_large);

// The body of a request, unread. Takes the stream (null: an empty body); the stream is WebKit's
// and is let go on the main thread, whichever thread reads it. With `raw`, `arguments` is the
// text of the arguments header (see parse_ipc_request).
std::shared_ptr<UnreadBody> unread_ipc_body(Shell& shell, GInputStream* stream, bool raw,
                                            std::string arguments = {});

}  // namespace vorda::shell::gtk
