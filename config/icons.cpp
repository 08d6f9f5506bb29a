#include "config/icons.h"

#include <cstdint>

#include "shell/shell_config.h"

namespace vorda::config {

namespace {

using shell::kIconBytes;
using shell::kIconSide;

struct Rgb {
  std::uint8_t r, g, b;
};

// A pin: a round head with a hole, narrowing to a point at the bottom.
bool in_pin(int x, int y) {
  const double cx = 7.5, cy = 6.0;
  double dx = x - cx, dy = y - cy;
  double d2 = dx * dx + dy * dy;
  if (d2 <= 20.0 && d2 > 3.0) return true;
  if (y > 6 && y <= 14) {
    double half = 4.0 * (14 - y) / 8.0;
    return dx >= -half && dx <= half && d2 > 3.0;
  }
  return false;
}

std::string paint(Rgb background, Rgb pin, bool ring) {
  std::string pixels;
  pixels.reserve(kIconBytes);
  for (int y = 0; y < kIconSide; ++y) {
    for (int x = 0; x < kIconSide; ++x) {
      bool edge = x == 0 || y == 0 || x == kIconSide - 1 || y == kIconSide - 1;
      Rgb c = in_pin(x, y) || (ring && edge) ? pin : background;
      pixels += static_cast<char>(c.r);
      pixels += static_cast<char>(c.g);
      pixels += static_cast<char>(c.b);
      pixels += static_cast<char>(0xff);
    }
  }
  return pixels;
}

}  // namespace

const std::string& window_icon_pixels() {
  static const std::string pixels = paint({0x1d, 0x5f, 0xa8}, {0xff, 0xff, 0xff}, false);
  return pixels;
}

const std::string& tray_icon_pixels() {
  static const std::string pixels = paint({0xe8, 0x6a, 0x17}, {0xff, 0xff, 0xff}, true);
  return pixels;
}

}  // namespace vorda::config
