#pragma once
// One running program per user and configuration, kept by GApplication: the first start owns
// the application id on the session bus, and a later start hands over to it instead of opening
// the same databases and data root a second time. The later start asks the running one to show
// its main window (a start with `--minimized` asks for nothing) and ends; GApplication carries
// its launch's startup id along, and GTK raises the window and ends the launch feedback with it.
// Without a session bus every start goes on; the data root's lock then keeps two processes
// apart.

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

typedef struct _GtkApplication GtkApplication;

namespace vorda::shell::gtk {

// "<identifier>.Instance_<16 hex digits>": the digits stand for the configuration folder, so
// that two configurations of one user (and their data roots) never hand over to each other.
std::string instance_bus_name(std::string_view identifier, const std::filesystem::path& config);

// The application id for the configuration folder `config`. The account's own configuration
// folder (`<home>/.config/<identifier>`, with the home of the account's password entry) has the
// identifier itself, the name of the installed desktop entry: the desktop ties notifications
// ("desktop-entry") and windows to the entry by this id, and a desktop's own notification
// service refuses an id it has no entry for. Any other folder has instance_bus_name.
std::string application_id(std::string_view identifier, const std::filesystem::path& config,
                           const std::filesystem::path& account_home);
// The home folder of the account's password entry; empty when there is none.
std::filesystem::path account_home();

// This process's own launch, as the desktop put it into the environment. GTK takes both
// variables out of the environment when it opens its display (so that no child inherits them):
// read them before.
struct Launch {
  std::string startup_id;        // X11
  std::string activation_token;  // Wayland
};
Launch launch_from_environment();

// The program's application object with the id `id`. A later start hands `launch` over with its
// request to show the running one, whose GTK raises the window for that launch and ends its
// feedback; GTK's own application would read the emptied environment instead.
GtkApplication* new_application(const std::string& id, const Launch& launch);

enum class Claim {
  first,        // this process runs the program (also without a session bus)
  handed_over,  // another process runs it; this one ends
};

// Registers `app` (its `startup` runs inside when this process becomes the one that runs the
// program). A later start asks the running one to show itself, when `ask_to_show`, before it
// returns. GApplication waits for the bus here, at start, before any window exists; a bus that
// has not settled the claim within `deadline`, or refuses it, counts as absent.
Claim claim_instance(GApplication* app, bool ask_to_show,
                     std::chrono::milliseconds deadline = std::chrono::seconds(10));

}  // namespace vorda::shell::gtk
