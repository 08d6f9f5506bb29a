#pragma once
// A configured window of the program and the events its close button raises. Methods may be
// called from any thread; a backend that must touch its toolkit on the main thread hands the
// work there itself.

#include <functional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace vorda::shell {

// A window's inner size in physical pixels.
struct PixelSize {
  int width = 0;
  int height = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_focus() = 0;
  virtual void unminimize() = 0;
  // Asks the window to close; the window-event handler decides (it hides instead).
  virtual void close() = 0;
  virtual bool is_visible() const = 0;
  virtual Result<PixelSize> inner_size() const = 0;
  virtual Status set_inner_size(PixelSize size) = 0;
  // Runs a script in the window's web view; nothing waits for it.
  virtual void eval_script(std::string_view script) = 0;
};

enum class WindowEventKind { CloseRequested };

struct WindowEvent {
  WindowEventKind kind;
  bool prevent_close = false;  // set by the handler to keep the window
};

// Called on the main thread.
using WindowEventHandler = std::function<void(Window& window, WindowEvent& event)>;

}  // namespace vorda::shell
