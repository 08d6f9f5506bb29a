// Images as resources of the page that made them: RGBA pixels with their size. Encoded bytes and
// files are decoded on the blocking pool; a file is read only once the file-system scope admits
// it.

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <limits>

#include "shell/gtk/plugins.h"
#include "shell/plugins/plugin_call.h"
#include "support/files.h"

namespace vorda::shell::gtk {
namespace {

using plugins::OperationCall;
using plugins::Reply;
using plugins::reply;

// Large enough for any icon or picture a page shows, small enough never to exhaust memory.
constexpr std::uint64_t kMaxPixels = 64ull << 20;
// Limits the encoded file, apart from the pixel limit above: from_path compares the size with it
// before reading anything into memory.
constexpr std::uintmax_t kMaxFileBytes = 64ull << 20;

// Rows follow each other without padding, four bytes a pixel, so `rgba` holds width * height * 4
// bytes: 24 for 2 by 3. The fields are filled before the image enters the table and only read
// afterwards, which lets operations on the pool and on the main thread read one image without a
// lock.
struct Image : Resource {
  std::vector<std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};

// The bytes of a call: its raw body, or its argument `key` as a list of byte values.
Result<std::vector<std::uint8_t>> bytes_of(const OperationCall& c, const char* key) {
  // A raw body wins: `key` is then not looked at.
  if (c.call.payload.raw)
    return std::vector<std::uint8_t>(c.call.payload.raw->begin(), c.call.payload.raw->end());
  if (!c.args.has(key)) return err("image bytes must be a list of numbers from 0 to 255");
  return c.args.bytes(key);
}

// Feeds all bytes to a loader that finds the format itself. Closing it is part of decoding: only
// then does the loader know that the data has ended, and a truncated image can fail there.
Result<std::shared_ptr<Image>> decode(std::string_view encoded) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(encoded.data()),
                                    encoded.size(), &error) &&
            gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // Two failures meet here: a write or close that set `error`, and a loader that ended without an
  // image and set none, hence the fallback text.
  if (!pixbuf) {
    std::string text = fmt::format("failed to decode the image: {}",
                                   error ? error->message : "unknown image format");
    if (error) g_error_free(error);
    // A loader must be closed before its last reference goes, and a failed write has skipped the
    // close above. Its second error is of no interest, so none is asked for.
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return err(text);
  }
  // Makes a new pixbuf with four channels whatever the source had; FALSE means that no colour is
  // turned transparent. The source belongs to the loader, so the loader can go only after this
  // copy.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  g_object_unref(loader);
  auto image = std::make_shared<Image>();
  image->width = gdk_pixbuf_get_width(rgba);
  image->height = gdk_pixbuf_get_height(rgba);
  int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  image->rgba.reserve(static_cast<std::size_t>(image->width) *
                      static_cast<std::size_t>(image->height) * 4);
  // A pixbuf row may be longer than its pixels, so rows are copied one by one: at width 10, 40
  // bytes are taken and the next row starts `stride` bytes on. The wide type of `row` keeps row *
  // stride from being computed as an int.
  const std::ptrdiff_t row_bytes = std::ptrdiff_t{image->width} * 4;
  for (std::ptrdiff_t row = 0; row < image->height; ++row)
    image->rgba.insert(image->rgba.end(), pixels + row * stride, pixels + row * stride + row_bytes);
  g_object_unref(rgba);
  return image;
}

// What the operations share. The table is held by reference and must outlive the plugin.
struct Images {
  ResourceTable& resources;
  ScopedPath scoped;
};

// The common end of the three operations that make an image: a failed decode passes through as the
// call's error, a good image is stored under the calling page.
Result<Reply> add(Images& images, const OperationCall& c, Result<std::shared_ptr<Image>> image) {
  if (!image) return std::move(image).take_error();
  return reply(images.resources.add(c.call.page, *image));
}

Result<Reply> make_new(Images& images, OperationCall& c) {
  auto w = c.args.optional_unsigned("width"), h = c.args.optional_unsigned("height");
  VORDA_TRY(bytes, bytes_of(c, "rgba"));
  // A missing side and a wrong byte count give the same error. A 2 by 3 image needs exactly 24
  // bytes; a side of zero goes with an empty list.
  if (!w || !h || *w * *h > kMaxPixels || bytes->size() != *w * *h * 4)
    return err("image size does not match its RGBA bytes");
  auto image = std::make_shared<Image>();
  image->width = static_cast<int>(*w);
  image->height = static_cast<int>(*h);
  image->rgba = std::move(*bytes);
  return add(images, c, image);
}

Result<Reply> from_bytes(Images& images, OperationCall& c) {
  // A raw body is decoded where it lies, without the copy that bytes_of would make.
  if (c.call.payload.raw) return add(images, c, decode(*c.call.payload.raw));
  VORDA_TRY(bytes, bytes_of(c, "bytes"));
  return add(images, c, decode({reinterpret_cast<const char*>(bytes->data()), bytes->size()}));
}

Result<Reply> from_path(Images& images, OperationCall& c) {
  // The scope check comes before any access to the file, its size included. A missing path is
  // checked as empty text.
  VORDA_TRY(file, images.scoped(c.args.text_or("path", "")));
  std::error_code ec;
  // Exactly 64 MiB still passes. If the size cannot be found out, the call goes on and read_file
  // decides.
  if (auto size = std::filesystem::file_size(*file, ec); !ec && size > kMaxFileBytes)
    return err(
        fmt::format("image file {} is larger than {} MiB", file->string(), kMaxFileBytes >> 20));
  VORDA_TRY(text, files::read_file(*file));
  return add(images, c, decode(*text));
}

// The pixels alone do not tell the image's shape; a page gets that from `size`.
Result<Reply> rgba(Images& images, OperationCall& c) {
  VORDA_TRY(image, plugins::page_resource<Image>(images.resources, c));
  return Reply((*image)->rgba);
}

Result<Reply> size(Images& images, OperationCall& c) {
  VORDA_TRY(image, plugins::page_resource<Image>(images.resources, c));
  return reply({{"width", (*image)->width}, {"height", (*image)->height}});
}

using namespace plugins::shorthand;

// `size` reads just two numbers, so it stays on the main thread.
const plugins::OperationRow<Images> kRows[] = {
    // Pixels, decoding and reading a file take time in proportion to their size.
    {"new", {given_count("width"), given_count("height"), given_bytes("rgba")}, kPool, make_new},
    {"from_bytes", {given_bytes("bytes")}, kPool, from_bytes},
    {"from_path", {given_text("path")}, kPool, from_path},
    {"rgba", {given_resource()}, kPool, rgba},
    {"size", {given_resource()}, kMain, size},
};

}  // namespace

// All rows work on this one shared Images, which lives as long as the operations that hold it.
Plugin make_image_plugin(ResourceTable& resources, Runtime& runtime, ScopedPath scoped) {
  return {"image",
          plugins::operations_of(std::make_shared<Images>(Images{resources, std::move(scoped)}),
                                 kRows, &runtime)};
}

}  // namespace vorda::shell::gtk
