/*
 * Defines the operations of the desktop plugins and the tables that bind them to names. A table
 * row holds an operation's name, its argument specs, kMain and the function to run; operations_of
 * joins a table with the state that its functions receive, here the shell or an empty monostate.
 * An operation either returns its Reply or returns answered_later, in which case a dialog's
 * callback sends the reply through c.later(). The file-system and HTTP plugins get their
 * operations from elsewhere and are only assembled here.
 */
#include "shell/gtk/plugins.h"

#include "shell/gtk/links.h"
#include "shell/gtk/shell_gtk.h"
#include "shell/plugins/fs_plugin.h"
#include "shell/plugins/http_plugin.h"
#include "shell/plugins/message_buttons.h"
#include "shell/plugins/plugin_call.h"
#include "shell/process_control.h"
#include "support/identity.h"
#include "support/logging.h"

namespace vorda::shell::gtk {
namespace {

using plugins::OperationCall;
using plugins::Reply;
using plugins::reply;
using plugins::reply_null;

// A missing key and a value that is not a string both give the fallback, so a malformed field does
// not fail the call.
std::string text_in(const json::Json& object, const char* key, const std::string& fallback = {}) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A missing path becomes an empty text, which open_link refuses as not openable.
Result<Reply> open_address(std::monostate&, OperationCall& c) {
  return plugins::reply_status(open_link(c.args.text_or("path", "")));
}

// Any kind other than "warning" and "error", a misspelt one included, counts as Info.
MessageKind kind_of(const OperationCall& c) {
  auto kind = c.args.text_or("kind", "info");
  if (kind == "warning") return MessageKind::Warning;
  if (kind == "error") return MessageKind::Error;
  return MessageKind::Info;
}

// `buttons.shown` moves into the dialog, while `answers` and `closed` are copied into the
// callback, which may run after this function has returned. The chosen index picks from `answers`:
// with "Yes" and "No" there, 1 sends "No", and a negative index sends `closed`.
Result<Reply> message(GtkShell& shell, OperationCall& c) {
  auto buttons = plugins::message_buttons(c.args.get("buttons"));
  auto answers = buttons.answers;
  auto closed = buttons.closed;
  shell.dialogs().ask(c.call.window_label, c.args.text_or("title", identity::kProductName),
                      c.args.text_or("message", ""), kind_of(c), std::move(buttons.shown),
                      [answer = c.later(), answers, closed](int chosen) {
                        const auto& picked =
                            chosen < 0 ? closed : answers[static_cast<std::size_t>(chosen)];
                        answer(reply(json::Json(picked)));
                      });
  return plugins::answered_later();
}

// Builds the dialog's request from the page's options. Filters that are not objects and extensions
// that are not strings are skipped, not refused; a filter without a usable list of extensions is
// kept with an empty one.
FileChoice file_choice(const args::Args& options, bool save) {
  FileChoice choice;
  choice.save = save;
  choice.directory = options.boolean_or("directory", false);
  choice.multiple = options.boolean_or("multiple", false);
  choice.title = options.text_or("title", "");
  choice.default_path = options.text_or("defaultPath", "");
  for (const auto& f : options.get("filters")) {
    if (!f.is_object()) continue;
    FileFilter filter{text_in(f, "name"), {}};
    if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array())
      for (const auto& e : *exts)
        if (e.is_string()) filter.extensions.push_back(e);
    choice.filters.push_back(std::move(filter));
  }
  return choice;
}

template <bool kSave>
Result<Reply> choose(GtkShell& shell, OperationCall& c) {
  auto choice = file_choice(c.args.object("options"), kSave);
  // A save answers with one path even if the page asked for several. This is worked out before
  // `choice` is moved into the dialog below.
  bool many = choice.multiple && !kSave;
  shell.dialogs().choose_files(
      c.call.window_label, std::move(choice),
      [answer = c.later(), many](std::vector<std::string> picked) {
        // No picked path answers null, and front() below relies on that check. The shape of the
        // answer follows `many`, not the number of files: with `multiple` set, a single picked
        // file still arrives as an array of one.
        if (picked.empty()) return answer(reply_null());
        answer(many ? reply(json::Json(picked)) : reply(json::Json(picked.front())));
      });
  return plugins::answered_later();
}

// A notification as pages describe it: {title, body}, itself or under `options`. The desktop
// shows it or not: GNotification tells nothing back.
Status notify(GtkShell& shell, const json::Json& description) {
  // Points at the whole description or at its `options` object; the two are not merged. With an
  // outer title and an `options` that holds only a body, the title comes out empty. An `options`
  // that is not an object is ignored.
  const json::Json* d = &description;
  if (auto options = description.find("options");
      options != description.end() && options->is_object())
    d = &*options;
  return shell.notify(text_in(*d, "title"), text_in(*d, "body"));
}

Result<Reply> show(GtkShell& shell, OperationCall& c) {
  return plugins::reply_status(notify(shell, c.args.all()));
}

// Entries that are not objects are skipped and a failed one is only logged, so the others are
// still shown and the page gets null either way.
Result<Reply> batch(GtkShell& shell, OperationCall& c) {
  for (const auto& n : c.args.get("notifications"))
    if (n.is_object())
      if (auto shown = notify(shell, n); !shown)
        log::get()->warn("{}", log::printable(shown.error()));
  return reply_null();
}

// The desktop shows every notification: there is no permission to ask for.
Result<Reply> granted(GtkShell&, OperationCall&) { return reply(true); }
Result<Reply> permission(GtkShell&, OperationCall&) { return reply("granted"); }
// Shown notifications are the desktop's: none is pending or kept here.
Result<Reply> none_kept(GtkShell&, OperationCall&) { return reply(json::Json::array()); }
// Channels, action types and listeners belong to other platforms.
Result<Reply> other_platforms(GtkShell&, OperationCall&) { return reply_null(); }

Result<Reply> exit_process(Shell& shell, OperationCall& c) {
  // A code that exit_code_arg refuses ends the call here with its error, before anything is
  // answered or closed.
  VORDA_TRY(code, exit_code_arg(c.args.all()));
  // The page hears back before the windows go.
  c.later()(reply_null());
  shell.exit(*code);
  // The reply has already gone out through later(), so none is returned here.
  return plugins::answered_later();
}

// The process is replaced before any answer could arrive.
Result<Reply> restart(Shell& shell, OperationCall&) {
  shell.restart();
  return plugins::answered_later();
}

using namespace plugins::shorthand;

const plugins::OperationRow<std::monostate> kLinkRows[] = {
    {"open", {given_text("path")}, kMain, open_address},
};

// Open and save share this spec; it lists the fields that file_choice reads.
const args::RecordSpec kChoice{"options",
                               {given_flag("directory"),
                                given_flag("multiple"),
                                given_text("title"),
                                given_text("defaultPath"),
                                {"filters", args::Type::Array, true, nullptr, true}}};

// Both answer once the user has chosen.
const plugins::OperationRow<GtkShell> kDialogRows[] = {
    {"message",
     {any("buttons"), given_text("title"), given_text("message"), given_text("kind")},
     kMain,
     message},
    {"open", {given_options("options", kChoice)}, kMain, choose<false>},
    {"save", {given_options("options", kChoice)}, kMain, choose<true>},
};

const args::RecordSpec kNotification{"options", {given_text("title"), given_text("body")}};
// Title and body may stand at the top or inside `options`, so the spec admits both places and
// notify decides which one counts.
const std::vector<args::FieldSpec> kShown = {given_text("title"), given_text("body"),
                                             given_options("options", kNotification)};

// "notify" and "show" are two names for one function. The rows that end in other_platforms give a
// page null where PluginHost would otherwise reject the call for having no such operation.
const plugins::OperationRow<GtkShell> kNotificationRows[] = {
    {"notify", kShown, kMain, show},
    {"show", kShown, kMain, show},
    {"batch", {{"notifications", args::Type::Array, true, nullptr, true}}, kMain, batch},
    {"is_permission_granted", {}, kMain, granted},
    {"request_permission", {}, kMain, permission},
    {"permission_state", {}, kMain, permission},
    {"check_permissions", {}, kMain, permission},
    {"get_active", {}, kMain, none_kept},
    {"get_pending", {}, kMain, none_kept},
    {"cancel", {}, kMain, other_platforms},
    {"remove_active", {}, kMain, other_platforms},
    {"register_action_types", {}, kMain, other_platforms},
    {"register_listener", {}, kMain, other_platforms},
    {"create_channel", {}, kMain, other_platforms},
    {"delete_channel", {}, kMain, other_platforms},
    {"list_channels", {}, kMain, other_platforms},
};

const plugins::OperationRow<Shell> kProcessRows[] = {
    {"exit", {any("code")}, kMain, exit_process},
    {"restart", {}, kMain, restart},
};

}  // namespace

Plugin make_links_plugin() {
  return {"shell", plugins::operations_of(std::make_shared<std::monostate>(), kLinkRows)};
}

// The shell is lent to the operations, not owned by them, so it must outlive the plugin; the
// notification and process plugins rely on the same.
Plugin make_dialog_plugin(GtkShell& shell) {
  return {"dialog", plugins::operations_of(plugins::borrowed(shell), kDialogRows)};
}

Plugin make_notification_plugin(GtkShell& shell) {
  return {"notification", plugins::operations_of(plugins::borrowed(shell), kNotificationRows)};
}

Plugin make_process_plugin(Shell& shell) {
  return {"process", plugins::operations_of(plugins::borrowed(shell), kProcessRows)};
}

// The scope may still be unset when the plugin is made, so it is handed on as a SetOnce reference
// and not as a value.
Plugin make_fs_plugin(const SetOnce<plugins::FsScope>& scope, Runtime& runtime,
                      ResourceTable& resources) {
  Plugin p{"fs", plugins::fs_operations(scope, runtime, resources)};
  p.reads_body_in_task = true;  // every operation runs off the main thread
  return p;
}

Plugin make_http_plugin(const SetOnce<plugins::UrlScope>& scope, Runtime& runtime,
                        ResourceTable& resources) {
  Plugin p{"http", plugins::http_operations(scope, runtime, resources)};
  p.reads_body_in_task = true;  // every operation runs off the main thread
  return p;
}

// The name is still registered: a call to such a plugin is told that the operation is missing, not
// that the plugin was not found.
Plugin make_empty_plugin(std::string name) { return {std::move(name), {}}; }

}  // namespace vorda::shell::gtk
