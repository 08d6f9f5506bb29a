// Images as resources of the page that made them: RGBA pixels with their size. Encoded bytes and
// files are decoded on the blocking pool; a file is read only once the file-system scope admits
// it.

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <limits>

#include "shell/gtk/plugins.h"
#include "shell/plugins/plugin_args.h"
#include "support/files.h"

namespace vorda::shell::gtk {
namespace {

using plugins::answer;
using plugins::rid_arg;
using plugins::unknown_resource_text;
using plugins::value_arg;

// Large enough for any icon or picture a page shows, small enough never to exhaust memory.
constexpr std::uint64_t kMaxPixels = 64ull << 20;
constexpr std::uintmax_t kMaxFileBytes = 64ull << 20;

struct Image : Resource {
  std::vector<std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};

// The bytes of a call: its raw body, or the JSON argument `key` as a list of byte values.
Result<std::vector<std::uint8_t>> bytes_of(const Call& call, const char* key) {
  if (call.payload.raw)
    return std::vector<std::uint8_t>(call.payload.raw->begin(), call.payload.raw->end());
  const json::Json value = value_arg(call, key);
  std::vector<std::uint8_t> out;
  if (!value.is_array()) return err("image bytes must be a list of numbers from 0 to 255");
  out.reserve(value.size());
  for (const auto& b : value) {
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
      return err("image bytes must be a list of numbers from 0 to 255");
    out.push_back(static_cast<std::uint8_t>(b.get<unsigned>()));
  }
  return out;
}

Result<std::shared_ptr<Image>> decode(std::string_view encoded) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(encoded.data()),
                                    encoded.size(), &error) &&
            gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    std::string text = fmt::format("failed to decode the image: {}",
                                   error ? error->message : "unknown image format");
    if (error) g_error_free(error);
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return err(text);
  }
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  g_object_unref(loader);
  auto image = std::make_shared<Image>();
  image->width = gdk_pixbuf_get_width(rgba);
  image->height = gdk_pixbuf_get_height(rgba);
  int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  image->rgba.reserve(static_cast<std::size_t>(image->width) * image->height * 4);
  for (int row = 0; row < image->height; ++row)
    image->rgba.insert(image->rgba.end(), pixels + row * stride,
                       pixels + row * stride + image->width * 4);
  g_object_unref(rgba);
  return image;
}

}  // namespace

Plugin make_image_plugin(ResourceTable& resources, Runtime& runtime, ScopedPath scoped) {
  Plugin p{"image", {}};
  auto add = [&resources](const Call& call, Result<std::shared_ptr<Image>> image) {
    if (!image) return call.responder->reject(image.error());
    answer(call, resources.add(call.page, *image));
  };
  p.operations["new"] = [add](const Call& call) {
    auto w = value_arg(call, "width"), h = value_arg(call, "height");
    auto bytes = bytes_of(call, "rgba");
    if (!bytes) return call.responder->reject(bytes.error());
    if (!w.is_number_unsigned() || !h.is_number_unsigned() ||
        w.get<std::uint64_t>() * h.get<std::uint64_t>() > kMaxPixels ||
        bytes->size() != w.get<std::uint64_t>() * h.get<std::uint64_t>() * 4)
      return call.responder->reject("image size does not match its RGBA bytes");
    auto image = std::make_shared<Image>();
    image->width = w.get<int>();
    image->height = h.get<int>();
    image->rgba = std::move(*bytes);
    add(call, image);
  };
  p.operations["from_bytes"] = [add, &runtime](const Call& call) {
    runtime.spawn_blocking([add, call] {
      if (call.payload.raw) return add(call, decode(*call.payload.raw));
      auto bytes = bytes_of(call, "bytes");
      if (!bytes) return call.responder->reject(bytes.error());
      add(call, decode({reinterpret_cast<const char*>(bytes->data()), bytes->size()}));
    });
  };
  p.operations["from_path"] = [add, &runtime, scoped](const Call& call) {
    runtime.spawn_blocking([add, scoped, call] {
      auto file = scoped(plugins::text_arg(call, "path"));
      if (!file) return call.responder->reject(file.error());
      std::error_code ec;
      if (auto size = std::filesystem::file_size(*file, ec); !ec && size > kMaxFileBytes)
        return call.responder->reject(fmt::format("image file {} is larger than {} MiB",
                                                  file->string(), kMaxFileBytes >> 20));
      auto text = files::read_file(*file);
      if (!text) return call.responder->reject(text.error());
      add(call, decode(*text));
    });
  };
  p.operations["rgba"] = [&resources](const Call& call) {
    auto rid = rid_arg(call);
    auto image = rid ? resources.get<Image>(call.page, *rid) : nullptr;
    if (!image) return call.responder->reject(unknown_resource_text(call));
    call.responder->resolve_bytes(image->rgba);
  };
  p.operations["size"] = [&resources](const Call& call) {
    auto rid = rid_arg(call);
    auto image = rid ? resources.get<Image>(call.page, *rid) : nullptr;
    if (!image) return call.responder->reject(unknown_resource_text(call));
    answer(call, {{"width", image->width}, {"height", image->height}});
  };
  return p;
}

}  // namespace vorda::shell::gtk
