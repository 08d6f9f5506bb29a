/*
 * Shows GTK dialogs without blocking the caller. Each method posts a task to the main thread,
 * which looks up the parent window, builds the dialog, connects a heap-allocated callback to its
 * "response" signal and shows it. The response handler later reads the result, lets go of the
 * dialog, runs the callback and deletes it. That handler is the one place where the callback is
 * freed, so each dialog needs its own allocation.
 */
#include "shell/gtk/dialogs_gtk.h"

#include <gtk/gtk.h>

#include "shell/gtk/shell_gtk.h"
#include "shell/gtk/window_gtk.h"

namespace vorda::shell::gtk {
namespace {

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::Error:
      return GTK_MESSAGE_ERROR;
    case MessageKind::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

// Carries the callback through the signal's untyped data pointer; on_response owns and deletes it.
struct Pending {
  std::function<void(int response)> done;
};

void on_response(GtkDialog* dialog, int response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // The dialog goes first, so that it is no longer on screen when the callback runs, which may
  // take long or open another dialog.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  pending->done(response);
  delete pending;
}

void on_folder_chosen(GtkNativeDialog* chooser, int response, gpointer data) {
  auto* done = static_cast<std::function<void(std::optional<std::filesystem::path>)>*>(data);
  // Stays empty on cancel, and also when the chosen item has no local file name, for which GTK
  // returns null.
  std::optional<std::filesystem::path> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      picked = std::filesystem::path(name);
      g_free(name);
    }
  }
  // A native chooser is no widget and is not destroyed like one: this drops the reference that its
  // creation gave to pick_folder. The name has to be read before.
  g_object_unref(chooser);
  (*done)(std::move(picked));
  delete done;
}

struct PendingChoice {
  std::function<void(std::vector<std::string>)> done;
};

void on_files_chosen(GtkNativeDialog* chooser, int response, gpointer data) {
  auto* pending = static_cast<PendingChoice*>(data);
  std::vector<std::string> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
    // GTK hands over both the list and the strings in it: each string is freed once copied, the
    // list cells after the loop.
    for (GSList* n = names; n; n = n->next) {
      picked.emplace_back(static_cast<char*>(n->data));
      g_free(n->data);
    }
    g_slist_free(names);
  }
  g_object_unref(chooser);
  pending->done(std::move(picked));
  delete pending;
}

}  // namespace

void GtkDialogs::pick_folder(std::function<void(std::optional<std::filesystem::path>)> done) {
  // The parent is looked up inside the task, on the main thread, so it is the window as it stands
  // when the dialog opens. The task captures `this`, so this object must still exist when it runs.
  shell_.post_to_main([this, done = std::move(done)]() mutable {
    GtkAppWindow* parent = shell_.dialog_parent("main");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        "Choose a folder", parent ? GTK_WINDOW(parent->widget()) : nullptr,
        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    g_signal_connect(
        chooser, "response", G_CALLBACK(on_folder_chosen),
        new std::function<void(std::optional<std::filesystem::path>)>(std::move(done)));
    // Returns at once; the chooser lives on by its creation reference until on_folder_chosen drops
    // it.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

void GtkDialogs::ask(std::string label, std::string title, std::string text, MessageKind kind,
                     std::vector<std::string> buttons, std::function<void(int)> done) {
  shell_.post_to_main([this, label = std::move(label), title = std::move(title),
                       text = std::move(text), kind, buttons = std::move(buttons),
                       done = std::move(done)]() mutable {
    GtkAppWindow* parent = shell_.dialog_parent(label);
    // The text goes in as an argument of "%s", never as the format itself: a message such as "100%
    // done" would otherwise be read as a format directive.
    GtkWidget* dialog =
        gtk_message_dialog_new(parent ? GTK_WINDOW(parent->widget()) : nullptr, GTK_DIALOG_MODAL,
                               message_type(kind), GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // The responses are the buttons' indexes; GTK's own responses (closing) are negative.
    for (std::size_t i = 0; i < buttons.size(); ++i)
      gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i));
    // The count is copied into the callback because `buttons` goes away with this task, before the
    // user answers. With two buttons, responses 0 and 1 pass through, and closing the window
    // (GTK_RESPONSE_DELETE_EVENT, -4) becomes -1.
    auto count = static_cast<int>(buttons.size());
    auto chosen = [done = std::move(done), count](int response) {
      done(response >= 0 && response < count ? response : -1);
    };
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(chosen)});
    gtk_widget_show(dialog);
  });
}

void GtkDialogs::choose_files(std::string label, FileChoice choice,
                              std::function<void(std::vector<std::string>)> done) {
  shell_.post_to_main([this, label = std::move(label), choice = std::move(choice),
                       done = std::move(done)]() mutable {
    GtkAppWindow* parent = shell_.dialog_parent(label);
    // `save` wins over `directory` when both are set.
    GtkFileChooserAction action = choice.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : choice.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                     : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = choice.title.empty() ? (choice.save ? "Save" : "Open") : choice.title;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), parent ? GTK_WINDOW(parent->widget()) : nullptr, action, nullptr, nullptr);
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // GTK does not allow multiple selection in save mode, so `multiple` is dropped there.
    gtk_file_chooser_set_select_multiple(files, choice.multiple && !choice.save);
    if (choice.save) gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    // When saving, a bare "notes.txt" is just a suggested name, an existing folder is where the
    // chooser starts, and "/home/me/notes.txt" sets both folder and name. When opening, the path
    // is taken as the starting folder.
    if (!choice.default_path.empty()) {
      std::filesystem::path given(choice.default_path);
      if (choice.save && !given.has_parent_path())
        gtk_file_chooser_set_current_name(files, choice.default_path.c_str());
      else if (!choice.save || std::filesystem::is_directory(given))
        gtk_file_chooser_set_current_folder(files, choice.default_path.c_str());
      else
        gtk_file_chooser_set_filename(files, choice.default_path.c_str());
    }
    // Each entry becomes one choice in the chooser's filter list, matching any of its extensions:
    // "png" and "jpg" give the patterns "*.png" and "*.jpg".
    for (const auto& f : choice.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions)
        gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(files, filter);  // takes the filter
    }
    // on_files_chosen deletes this and drops the chooser's reference, also on cancel, when the
    // callback gets an empty list.
    g_signal_connect(chooser, "response", G_CALLBACK(on_files_chosen),
                     new PendingChoice{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

}  // namespace vorda::shell::gtk
