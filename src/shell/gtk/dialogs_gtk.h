#pragma once
// Native dialogs: GTK message dialogs and the GtkFileChooserNative folder picker. Every `done`
// runs on the main thread; the calls themselves may come from any thread.

#include <functional>
#include <string>

#include "shell/dialogs.h"

namespace vorda::shell::gtk {

class GtkShell;

enum class MessageKind { Info, Warning, Error };

class GtkDialogs : public Dialogs {
 public:
  explicit GtkDialogs(GtkShell& shell) : shell_(shell) {}

  void pick_folder(std::function<void(std::optional<std::filesystem::path>)> done) override;
  // A message with an OK button, attached to the window `label` when it is shown.
  void message(std::string label, std::string title, std::string text, MessageKind kind,
               std::function<void()> done);
  // A question with OK and Cancel; `done` gets true for OK.
  void confirm(std::string label, std::string title, std::string text, MessageKind kind,
               std::function<void(bool)> done);

 private:
  GtkShell& shell_;
};

}  // namespace vorda::shell::gtk
