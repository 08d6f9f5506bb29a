/*
 * Turns one entry of an icon held in memory into top-down RGBA bytes. The directory is searched
 * for the asked size, then the entry's range, header and pixel length are checked in that order,
 * since each check makes the reads after it stay in bounds. A failure comes back as text in the
 * variant. The opacity test is separate and works on RGBA bytes such as this result.
 */
#include "icon_gen/ico_pixels.h"

#include <cstdint>

namespace vorda::icon_gen {
namespace {

constexpr std::size_t kDirectorySize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kBitmapHeaderSize = 40;

// Starts at the highest byte and shifts down to the lowest, so bytes 28 00 00 00 give 40. There is
// no bounds check here; callers test the length first.
std::uint32_t read_le(std::string_view bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

IcoError fail(std::string text) { return IcoError{std::move(text)}; }

}  // namespace

std::variant<std::string, IcoError> ico_entry_rgba(std::string_view file, int side) {
  if (file.size() < kDirectorySize || read_le(file, 0, 2) != 0 || read_le(file, 2, 2) != 1)
    return fail("not an icon file");
  const std::size_t count = read_le(file, 4, 2);
  if (file.size() < kDirectorySize + count * kEntrySize) return fail("the icon directory is cut");
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = kDirectorySize + i * kEntrySize;
    // A stored 0 means 256.
    const int width =
        read_le(file, entry, 1) == 0 ? 256 : static_cast<int>(read_le(file, entry, 1));
    const int height =
        read_le(file, entry + 1, 1) == 0 ? 256 : static_cast<int>(read_le(file, entry + 1, 1));
    // The first entry of the right size decides the result, even if it fails below. A side outside
    // 1 to 256 never matches, which keeps pixel_bytes at 262144 or less.
    if (width != side || height != side) continue;
    const std::size_t size = read_le(file, entry + 8, 4);
    const std::size_t offset = read_le(file, entry + 12, 4);
    // Testing offset first keeps the subtraction from wrapping, and no sum of the two file values
    // can overflow.
    if (offset > file.size() || size > file.size() - offset)
      return fail("the entry lies outside the file");
    const auto image = file.substr(offset, size);
    if (image.starts_with("\x89PNG")) return fail("the entry is stored as PNG, not as a bitmap");
    const std::size_t pixel_bytes =
        static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 4;
    if (image.size() < kBitmapHeaderSize || read_le(image, 0, 4) != kBitmapHeaderSize)
      return fail("the entry has no bitmap header");
    // The bitmap's height counts the colour rows and the mask rows below them.
    if (read_le(image, 4, 4) != static_cast<std::uint32_t>(side) ||
        read_le(image, 8, 4) != static_cast<std::uint32_t>(side) * 2)
      return fail("the bitmap's size differs from the directory's");
    if (read_le(image, 14, 2) != 32 || read_le(image, 16, 4) != 0)
      return fail("the entry is not an uncompressed 32-bit bitmap");
    // The mask rows are neither required nor read.
    if (image.size() < kBitmapHeaderSize + pixel_bytes) return fail("the bitmap is cut");
    // Rows run from the bottom up, each pixel blue, green, red, alpha.
    std::string rgba(pixel_bytes, '\0');
    const auto pixels = image.substr(kBitmapHeaderSize, pixel_bytes);
    const std::size_t row = static_cast<std::size_t>(side) * 4;
    for (std::size_t y = 0; y < static_cast<std::size_t>(side); ++y) {
      // For side 16, y = 0 takes stored row 15, at byte 960.
      const auto from = pixels.substr((static_cast<std::size_t>(side) - 1 - y) * row, row);
      for (std::size_t x = 0; x < row; x += 4) {
        rgba[y * row + x] = from[x + 2];
        rgba[y * row + x + 1] = from[x + 1];
        rgba[y * row + x + 2] = from[x];
        rgba[y * row + x + 3] = from[x + 3];
      }
    }
    return rgba;
  }
  return fail("no entry of " + std::to_string(side) + " by " + std::to_string(side) + " pixels");
}

bool fully_opaque(std::string_view rgba) {
  // Alpha is each pixel's fourth byte. Empty input gives true.
  for (std::size_t i = 3; i < rgba.size(); i += 4)
    if (static_cast<unsigned char>(rgba[i]) != 0xff) return false;
  return true;
}

}  // namespace vorda::icon_gen
