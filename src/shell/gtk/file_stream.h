#pragma once
// A file body as a GInputStream for WebKit's scheme responses. WebKit reads response streams
// asynchronously; this stream has no pollable side, so GIO runs each read on its own worker
// threads, one bounded piece at a time, and the main thread only passes the pieces on.

#include <memory>

#include "shell/file_body.h"

typedef struct _GInputStream GInputStream;

namespace vorda::shell::gtk {

// A new stream (one reference, the caller's) that gives the body's bytes.
GInputStream* file_body_stream(std::shared_ptr<FileBody> body);

}  // namespace vorda::shell::gtk
