#pragma once
// Native dialogs: GTK message dialogs and the GtkFileChooserNative folder picker. Every `done`
// runs on the main thread; the calls themselves may come from any thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/dialogs.h"

namespace vorda::shell::gtk {

class GtkShell;

enum class MessageKind { Info, Warning, Error };

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileChoice {
  bool save = false;       // a file to write, else files or folders to open
  bool directory = false;  // folders, not files (open only)
  bool multiple = false;
  std::string title;
  std::string default_path;
  std::vector<FileFilter> filters;
};

class GtkDialogs : public Dialogs {
 public:
  explicit GtkDialogs(GtkShell& shell) : shell_(shell) {}

  void pick_folder(std::function<void(std::optional<std::filesystem::path>)> done) override;
  // A message with the given buttons, first to last, attached to the window `label` when it is
  // shown; `done` gets the index of the chosen one, or -1 when it was closed without a choice.
  void ask(std::string label, std::string title, std::string text, MessageKind kind,
           std::vector<std::string> buttons, std::function<void(int)> done);
  // The native file chooser; `done` gets the chosen paths, none when the user cancels.
  void choose_files(std::string label, FileChoice choice,
                    std::function<void(std::vector<std::string>)> done);

 private:
  GtkShell& shell_;
};

}  // namespace vorda::shell::gtk
