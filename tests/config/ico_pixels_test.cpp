// The built-in 16 x 16 images come out of the icon files: the reader turns a 32-bit bitmap entry
// into RGBA rows from the top and refuses every entry it would have to guess about.

#include "icon_gen/ico_pixels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>

#include "config/icons.h"

namespace vorda::icon_gen {
namespace {

// The defaults describe an entry that the reader accepts. A test names just the field it wants to
// spoil, so a refusal can be traced to that one difference.
struct EntrySpec {
  int side = 16;
  int bits = 32;
  std::uint32_t compression = 0;
  bool png = false;
  int header_height_factor = 2;  // colour rows and mask rows
};

// Writes the low `width` bytes of a value, least significant first, as the icon format stores
// numbers: 40 in four bytes becomes 28 00 00 00 in hex. The shift binds tighter than the mask, so
// each byte is shifted down before it is cut to eight bits.
void put(std::string& out, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i) & 0xff);
}

// Pixel (x, y) from the top has blue x, green y, red 7, alpha 255 - x (so rows and channels show).
std::string image(const EntrySpec& e) {
  // The signature alone marks an entry as PNG; what follows need not be a valid image, because the
  // reader is expected to refuse it.
  if (e.png) return std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  std::string bmp;
  // The bitmap header takes 40 bytes, as its first field says: 20 in the six fields written here
  // and 20 zero bytes after them.
  put(bmp, 40, 4);
  put(bmp, e.side, 4);
  put(bmp, e.side * e.header_height_factor, 4);
  put(bmp, 1, 2);
  put(bmp, e.bits, 2);
  put(bmp, e.compression, 4);
  bmp.append(20, '\0');
  // Rows are stored from the bottom up, so y = 15 is written first for a side of 16 and the reader
  // has to turn the image over.
  for (int y = e.side - 1; y >= 0; --y)
    for (int x = 0; x < e.side; ++x) {
      bmp += static_cast<char>(x);
      bmp += static_cast<char>(y);
      bmp += static_cast<char>(7);
      bmp += static_cast<char>(255 - x);
    }
  // A mask row has one bit per pixel, padded to four bytes. That is four bytes per row for the
  // sides used here, 16, 24 and 32.
  bmp.append(static_cast<std::size_t>(e.side) * 4, '\0');  // the mask, unread
  return bmp;
}

std::string ico(const std::vector<EntrySpec>& entries) {
  std::string out;
  put(out, 0, 2);
  put(out, 1, 2);
  put(out, static_cast<std::uint32_t>(entries.size()), 2);
  std::vector<std::string> images;
  // The images follow a 6-byte header and 16 bytes per directory entry, so with three entries the
  // first one starts at 54. Each offset then grows by the size of the image before it, which holds
  // because the images are appended in the same order.
  std::size_t offset = 6 + 16 * entries.size();
  for (const auto& e : entries) {
    images.push_back(image(e));
    // A side takes one byte in the directory, where 0 stands for 256.
    put(out, e.side == 256 ? 0 : e.side, 1);
    put(out, e.side == 256 ? 0 : e.side, 1);
    put(out, 0, 2);
    put(out, 1, 2);
    put(out, e.bits, 2);
    put(out, static_cast<std::uint32_t>(images.back().size()), 4);
    put(out, static_cast<std::uint32_t>(offset), 4);
    offset += images.back().size();
  }
  for (const auto& i : images) out += i;
  return out;
}

TEST(IcoPixels, TheEntryOfTheSizeBecomesRgbaRowsFromTheTop) {
  // The wanted size sits in the middle, so a reader that took the first or the last entry would
  // fail.
  auto got = ico_entry_rgba(ico({{.side = 24}, {.side = 16}, {.side = 32}}), 16);
  ASSERT_TRUE(std::holds_alternative<std::string>(got)) << std::get<IcoError>(got).text;
  const auto& rgba = std::get<std::string>(got);
  ASSERT_EQ(rgba.size(), 16u * 16 * 4);
  // The point (3, 9) is off the diagonal and shows swapped axes. It lies at byte (9 * 16 + 3) * 4
  // = 588 and must read 7, 9, 3, 252, while the file holds 3, 9, 7, 252.
  for (auto [x, y] : {std::pair{0, 0}, {15, 0}, {3, 9}, {15, 15}}) {
    const auto at = static_cast<std::size_t>((y * 16 + x) * 4);
    EXPECT_EQ(static_cast<unsigned char>(rgba[at]), 7) << x << "," << y;
    EXPECT_EQ(static_cast<unsigned char>(rgba[at + 1]), y) << x << "," << y;
    EXPECT_EQ(static_cast<unsigned char>(rgba[at + 2]), x) << x << "," << y;
    EXPECT_EQ(static_cast<unsigned char>(rgba[at + 3]), 255 - x) << x << "," << y;
  }
  // Alpha falls to 240 at the right edge, so this image is not opaque.
  EXPECT_FALSE(fully_opaque(rgba));
  EXPECT_TRUE(fully_opaque(std::string(8, '\xff')));
}

TEST(IcoPixels, EntriesThatWouldNeedGuessingAreRefused) {
  // The valid file is 1150 bytes: 22 of header and directory, 40 of bitmap header, 1024 of pixels
  // and 64 of mask. Cutting it to 12 bytes ends inside the directory entry. Dropping the last 200
  // leaves the directory whole, but its entry then reaches past the end.
  const std::string good = ico({{}});
  struct Case {
    const char* name;
    std::string file;
    const char* error;
  } cases[] = {
      {"not an icon", "GIF89a", "not an icon file"},
      {"cut directory", good.substr(0, 12), "the icon directory is cut"},
      {"no such size", ico({{.side = 24}, {.side = 32}}), "no entry of 16 by 16 pixels"},
      {"stored as PNG", ico({{.png = true}}), "the entry is stored as PNG, not as a bitmap"},
      {"palette", ico({{.bits = 8}}), "the entry is not an uncompressed 32-bit bitmap"},
      {"compressed", ico({{.compression = 3}}), "the entry is not an uncompressed 32-bit bitmap"},
      {"height without mask", ico({{.header_height_factor = 1}}),
       "the bitmap's size differs from the directory's"},
      {"cut entry", good.substr(0, good.size() - 200), "the entry lies outside the file"},
  };
  for (const auto& c : cases) {
    auto got = ico_entry_rgba(c.file, 16);
    ASSERT_TRUE(std::holds_alternative<IcoError>(got)) << c.name;
    // The exact text is compared, so a file refused for a different reason than the intended one
    // fails too.
    EXPECT_EQ(std::get<IcoError>(got).text, c.error) << c.name;
  }
}

std::string read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program carries the committed icon files' pixels, not a picture of its own.
TEST(IcoPixels, TheBuiltInImagesAreTheIconFilesEntries) {
  struct Case {
    const char* file;
    const std::string& pixels;
  } cases[] = {{VORDA_ICON_DIR "/icon.ico", config::window_icon_pixels()},
               {VORDA_ICON_DIR "/tray.ico", config::tray_icon_pixels()}};
  for (const auto& c : cases) {
    // The 16-pixel entry is decoded again from the committed file and compared byte for byte, so a
    // changed icon file fails here until the built-in pixels follow it.
    auto got = ico_entry_rgba(read(c.file), 16);
    ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.file;
    EXPECT_EQ(std::get<std::string>(got), c.pixels) << c.file;
  }
}

}  // namespace
}  // namespace vorda::icon_gen
