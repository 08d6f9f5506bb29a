#pragma once
// A file body as a GInputStream for WebKit's scheme responses. WebKit reads response streams
// asynchronously, a piece at a time: each piece is read on one of GIO's worker threads, and the
// main thread only passes the pieces on. With a view's pace, a piece waits (on the main loop,
// holding no thread) while the view's process has a window's worth of pieces not yet taken in.

#include <memory>

#include "shell/file_body.h"

typedef struct _GInputStream GInputStream;

namespace vorda::shell::gtk {

class ViewPace;

// A new stream (one reference, the caller's) that gives the body's bytes; paced when `pace` is
// given.
GInputStream* file_body_stream(std::shared_ptr<FileBody> body, std::shared_ptr<ViewPace> pace);

}  // namespace vorda::shell::gtk
