#pragma once
// The pixels of one entry of a Windows icon (.ico) file, for the images the program carries as
// raw pixels: a 32-bit uncompressed bitmap entry of the asked size, turned into RGBA rows from
// the top. Entries stored as PNG or with a palette are refused rather than decoded, since the
// icon script writes the small sizes as 32-bit bitmaps.

#include <string>
#include <string_view>
#include <variant>

namespace vorda::icon_gen {

struct IcoError {
  std::string text;
};

// RGBA bytes (side * side * 4) of the entry that is `side` pixels wide and high.
std::variant<std::string, IcoError> ico_entry_rgba(std::string_view file, int side);

// True when every pixel's alpha is 255.
bool fully_opaque(std::string_view rgba);

}  // namespace vorda::icon_gen
