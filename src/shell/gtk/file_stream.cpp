#include "shell/gtk/file_stream.h"

#include <gio/gio.h>

#include <new>

#include "shell/gtk/view_pace.h"
#include "shell/handoff.h"

namespace vorda::shell::gtk {
namespace {

struct FileBodyStream {
  GInputStream parent;
  std::shared_ptr<FileBody>* body;  // owned; reset when the stream closes
  std::shared_ptr<ViewPace>* pace;  // owned; empty: unpaced
  // The body goes from the main thread to the worker of each read or close and back. In the
  // object itself: a pointer to it would be read before the hand-over.
  Handoff handoff;
};

struct FileBodyStreamClass {
  GInputStreamClass parent_class;
};

// The type macro casts its functions in C's way; the casts are GLib's, not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
G_DEFINE_TYPE(FileBodyStream, file_body_stream_type, G_TYPE_INPUT_STREAM)
#pragma GCC diagnostic pop

FileBodyStream* self_of(GInputStream* stream) { return reinterpret_cast<FileBodyStream*>(stream); }

// Where one asynchronous read puts its bytes.
struct Piece {
  void* buffer;
  gsize count;
};

gssize read_body(GInputStream* stream, void* buffer, gsize count) {
  auto& body = *self_of(stream)->body;
  if (!body) return 0;
  return static_cast<gssize>(body->read(static_cast<char*>(buffer), count));
}

// Blocking reads, for whoever reads the stream synchronously.
gssize read_piece(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  return read_body(stream, buffer, count);
}

// On one of GIO's worker threads, never two for one stream at once.
void read_in_thread(GTask* task, gpointer source, gpointer data, GCancellable*) {
  auto* stream = G_INPUT_STREAM(source);
  self_of(stream)->handoff.take();
  if (g_task_return_error_if_cancelled(task)) return self_of(stream)->handoff.give();
  const auto* piece = static_cast<const Piece*>(data);
  const gssize n = read_body(stream, piece->buffer, piece->count);
  self_of(stream)->handoff.give();
  g_task_return_int(task, n);
}

void start_read(GTask* task) {
  self_of(G_INPUT_STREAM(g_task_get_source_object(task)))->handoff.give();
  g_task_run_in_thread(task, read_in_thread);
  g_object_unref(task);
}

// WebKit asks for the next piece on the main thread as soon as it has passed the last one on.
// A read while the view's window is closed waits on the main thread, holding no worker.
void read_async(GInputStream* stream, void* buffer, gsize count, int io_priority,
                GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  GTask* task = g_task_new(stream, cancellable, callback, user_data);
  g_task_set_source_tag(task, reinterpret_cast<gpointer>(read_async));
  g_task_set_priority(task, io_priority);
  g_task_set_task_data(task, new Piece{buffer, count},
                       [](gpointer p) { delete static_cast<Piece*>(p); });
  auto& pace = *self_of(stream)->pace;
  if (!pace) {
    start_read(task);
    return;
  }
  // Cancelled while waiting: the read still starts when the window opens and ends at once.
  pace->when_open([task] { start_read(task); });
}

gssize read_finish(GInputStream* stream, GAsyncResult* result, GError** error) {
  self_of(stream)->handoff.take();
  gssize n = g_task_propagate_int(G_TASK(result), error);
  if (n > 0 && *self_of(stream)->pace) (*self_of(stream)->pace)->handed_out(static_cast<gsize>(n));
  return n;
}

// On the thread that closes: GIO's asynchronous close runs it on a worker.
gboolean close_body(GInputStream* stream, GCancellable*, GError**) {
  self_of(stream)->handoff.take();
  self_of(stream)->body->reset();  // the file closes now, not when the last reference goes
  self_of(stream)->handoff.give();
  return TRUE;
}

void finalize(GObject* object) {
  auto* self = self_of(reinterpret_cast<GInputStream*>(object));
  self->handoff.take();
  delete self->body;
  delete self->pace;
  self->handoff.~Handoff();
  G_OBJECT_CLASS(file_body_stream_type_parent_class)->finalize(object);
}

void file_body_stream_type_class_init(FileBodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = read_piece;
  G_INPUT_STREAM_CLASS(klass)->read_async = read_async;
  G_INPUT_STREAM_CLASS(klass)->read_finish = read_finish;
  G_INPUT_STREAM_CLASS(klass)->close_fn = close_body;
}

void file_body_stream_type_init(FileBodyStream* self) {
  self->body = new std::shared_ptr<FileBody>();
  self->pace = new std::shared_ptr<ViewPace>();
  new (&self->handoff) Handoff();
}

}  // namespace

GInputStream* file_body_stream(std::shared_ptr<FileBody> body, std::shared_ptr<ViewPace> pace) {
  auto* stream =
      static_cast<FileBodyStream*>(g_object_new(file_body_stream_type_get_type(), nullptr));
  *stream->body = std::move(body);
  *stream->pace = std::move(pace);
  return G_INPUT_STREAM(stream);
}

}  // namespace vorda::shell::gtk
