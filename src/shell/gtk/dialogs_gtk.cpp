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

struct Pending {
  std::function<void(int response)> done;
};

void on_response(GtkDialog* dialog, int response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  pending->done(response);
  delete pending;
}

void show_message(GtkShell& shell, const std::string& label, const std::string& title,
                  const std::string& text, MessageKind kind, GtkButtonsType buttons,
                  std::function<void(int)> done) {
  GtkAppWindow* parent = shell.dialog_parent(label);
  GtkWidget* dialog =
      gtk_message_dialog_new(parent ? GTK_WINDOW(parent->widget()) : nullptr, GTK_DIALOG_MODAL,
                             message_type(kind), buttons, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(done)});
  gtk_widget_show(dialog);
}

void on_folder_chosen(GtkNativeDialog* chooser, int response, gpointer data) {
  auto* done = static_cast<std::function<void(std::optional<std::filesystem::path>)>*>(data);
  std::optional<std::filesystem::path> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      picked = std::filesystem::path(name);
      g_free(name);
    }
  }
  g_object_unref(chooser);
  (*done)(std::move(picked));
  delete done;
}

}  // namespace

void GtkDialogs::pick_folder(std::function<void(std::optional<std::filesystem::path>)> done) {
  shell_.post_to_main([this, done = std::move(done)]() mutable {
    GtkAppWindow* parent = shell_.dialog_parent("main");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        "Choose a folder", parent ? GTK_WINDOW(parent->widget()) : nullptr,
        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    g_signal_connect(
        chooser, "response", G_CALLBACK(on_folder_chosen),
        new std::function<void(std::optional<std::filesystem::path>)>(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

void GtkDialogs::message(std::string label, std::string title, std::string text, MessageKind kind,
                         std::function<void()> done) {
  shell_.post_to_main([this, label = std::move(label), title = std::move(title),
                       text = std::move(text), kind, done = std::move(done)]() mutable {
    show_message(shell_, label, title, text, kind, GTK_BUTTONS_OK,
                 [done = std::move(done)](int) { done(); });
  });
}

void GtkDialogs::confirm(std::string label, std::string title, std::string text, MessageKind kind,
                         std::function<void(bool)> done) {
  shell_.post_to_main([this, label = std::move(label), title = std::move(title),
                       text = std::move(text), kind, done = std::move(done)]() mutable {
    show_message(shell_, label, title, text, kind, GTK_BUTTONS_OK_CANCEL,
                 [done = std::move(done)](int response) { done(response == GTK_RESPONSE_OK); });
  });
}

}  // namespace vorda::shell::gtk
