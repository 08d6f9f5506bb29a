#include "shell/gtk/file_stream.h"

#include <gio/gio.h>

namespace vorda::shell::gtk {
namespace {

struct FileBodyStream {
  GInputStream parent;
  std::shared_ptr<FileBody>* body;  // owned; reset when the stream closes
};

struct FileBodyStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(FileBodyStream, file_body_stream_type, G_TYPE_INPUT_STREAM)

FileBodyStream* self_of(GInputStream* stream) { return reinterpret_cast<FileBodyStream*>(stream); }

// GIO runs this on a worker thread for WebKit's asynchronous reads, never two at once.
gssize read_piece(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  auto& body = *self_of(stream)->body;
  if (!body) return 0;
  return static_cast<gssize>(body->read(static_cast<char*>(buffer), count));
}

gboolean close_body(GInputStream* stream, GCancellable*, GError**) {
  self_of(stream)->body->reset();  // the file closes now, not when the last reference goes
  return TRUE;
}

void finalize(GObject* object) {
  delete self_of(reinterpret_cast<GInputStream*>(object))->body;
  G_OBJECT_CLASS(file_body_stream_type_parent_class)->finalize(object);
}

void file_body_stream_type_class_init(FileBodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = read_piece;
  G_INPUT_STREAM_CLASS(klass)->close_fn = close_body;
}

void file_body_stream_type_init(FileBodyStream* self) {
  self->body = new std::shared_ptr<FileBody>();
}

}  // namespace

GInputStream* file_body_stream(std::shared_ptr<FileBody> body) {
  auto* stream =
      static_cast<FileBodyStream*>(g_object_new(file_body_stream_type_get_type(), nullptr));
  *stream->body = std::move(body);
  return G_INPUT_STREAM(stream);
}

}  // namespace vorda::shell::gtk
