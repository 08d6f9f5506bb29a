#pragma once
// One running program per user and configuration: the first start owns a name on the session
// bus, and a later start hands over to it instead of opening the same databases and data root
// a second time. The later start asks the running one to show its main window (a start with
// `--minimized` asks for nothing) and ends. Without a session bus every start goes on; the data
// root's lock then keeps two processes apart.
//
// Nothing here waits for the bus: the calls are asynchronous, on the main context that is the
// thread default where `claim` is called (the GTK main loop's); the callbacks run there.

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vorda::shell::gtk {

// "<identifier>.Instance_<16 hex digits>": the digits stand for the configuration folder, so
// that two configurations of one user (and their data roots) never hand over to each other.
std::string instance_bus_name(std::string_view identifier, const std::filesystem::path& config);
// "/" and the identifier's parts, as D-Bus names an application's object.
std::string instance_object_path(std::string_view identifier);

// What a later start sends along, so that the desktop lets the window come to the front and
// ends the launch feedback: X11's startup-notification id, Wayland's activation token.
struct Activation {
  std::string startup_id;
  std::string activation_token;
};

// This process's own launch, as the desktop put it into the environment. GTK takes both
// variables out of the environment when it opens its display (so that no child inherits them):
// read them before.
Activation launch_from_environment();

class SingleInstance {
 public:
  enum class Outcome {
    first,        // this process runs the program (also without a session bus)
    handed_over,  // another process runs it; this one ends
  };

  // `on_activate` runs for every later start that asks this one to show itself; `launch` is
  // what this start hands over with its request. A bus that has not settled the claim within
  // `deadline` counts as absent.
  SingleInstance(std::string bus_name, std::string object_path, bool ask_to_show, Activation launch,
                 std::function<void(const Activation&)> on_activate,
                 std::chrono::milliseconds deadline = std::chrono::seconds(10));
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Asks for the name; `decided` runs once, on the main context, with the outcome.
  void claim(std::function<void(Outcome)> decided);

 private:
  static void on_bus(GObject* source, GAsyncResult* result, gpointer self);
  static void on_name_reply(GObject* bus, GAsyncResult* result, gpointer self);
  static void on_handed_over(GObject* bus, GAsyncResult* result, gpointer self);
  static void on_method(GDBusConnection*, const char* sender, const char* path,
                        const char* interface, const char* method, GVariant* params,
                        GDBusMethodInvocation* invocation, gpointer self);
  void request_name();
  void hand_over();
  void decide(Outcome outcome);

  std::string bus_name_;
  std::string object_path_;
  bool ask_to_show_;
  Activation launch_;
  std::function<void(const Activation&)> on_activate_;
  std::function<void(Outcome)> decided_;  // until the outcome is known
  std::chrono::milliseconds deadline_;
  GCancellable* cancellable_;
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  guint retry_ = 0;  // a timer until the next request for the name
  guint timer_ = 0;  // until the deadline
  int attempts_ = 0;
};

}  // namespace vorda::shell::gtk
