#pragma once
// One configured window: a GtkWindow holding one WebKitWebView. Its methods may be called from
// any thread; GTK and WebKit are touched only on the main thread (other threads wait for it).

#include <string>

#include "shell/resources.h"
#include "shell/shell_config.h"
#include "shell/window.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace vorda::shell::gtk {

class GtkShell;

class GtkAppWindow : public Window {
 public:
  // Main thread only. The web view starts loading `config.url` on the own scheme.
  GtkAppWindow(GtkShell& shell, const WindowConfig& config, WebKitWebView* view);
  ~GtkAppWindow() override;

  const std::string& label() const override { return label_; }
  void show() override;
  void hide() override;
  void set_focus() override;
  void unminimize() override;
  void close() override;
  bool is_visible() const override;
  Result<PixelSize> inner_size() const override;
  Status set_inner_size(PixelSize size) override;
  void eval_script(std::string_view script) override;

  GtkWidget* widget() const { return window_; }
  GtkShell& shell() const { return shell_; }
  WebKitWebView* web_view() const { return view_; }

  // The delete-event: asks the shell's window-event handler; true keeps the window.
  bool on_close_request();
  // A start-up mark in the debug log.
  void on_page_loaded();
  // A new document in the view: the page before it is left, and its resources with it.
  void on_page_committed();
  // The page that the view shows now (main thread).
  PageId page() const { return page_; }

 private:
  GtkShell& shell_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  PageId page_ = 0;
};

}  // namespace vorda::shell::gtk
