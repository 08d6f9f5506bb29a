#pragma once
// The engine library of the npm package, loaded with dlopen and called without Node.
//
// The package ships the engine as a Node addon (`valhalla_node.node`) but no headers, and the
// library's own classes are all we call: its configuration tree (a Boost property tree), its JSON
// reader into that tree, and its actor (constructor and `route`). So the few types are declared
// here by hand, from the exported symbols' signatures (`nm -DC`) and the layout the library's own
// code shows (the constructors' stores): we never touch their insides, we only give the library
// memory of the right size and pass pointers back to it. Every call goes through the addresses
// dlsym finds for the mangled names, with the Itanium C++ ABI of x86-64 and arm64 Linux: `this`
// is the first argument, and a class returned by value is built in memory whose address the
// caller passes before `this`.
//
// Only this file knows any of that; keep it the one place that does.

#include <istream>
#include <string>

namespace vorda::engine_host {

// boost::property_tree::ptree: its value text and a pointer to its children. Built and destroyed
// only by the library's own constructor and destructor.
struct ConfigTree {
  std::string data;
  void* children;
};
static_assert(sizeof(ConfigTree) == 40);

// valhalla::tyr::actor_t: a shared pointer to its workers and the auto-cleanup flag.
struct Actor {
  void* workers;
  void* workers_count;
  bool auto_cleanup;
};
static_assert(sizeof(Actor) == 24);

class EngineLibrary {
 public:
  // Loads the library of the package in `package_dir`; false with `error` set when the package
  // or the library is unusable (wrong version, missing file, symbol not found).
  bool load(const std::string& package_dir, std::string& error);

  // ptree::ptree() and ptree::~ptree().
  void (*tree_new)(ConfigTree* self) = nullptr;
  void (*tree_delete)(ConfigTree* self) = nullptr;
  // rapidjson::read_json<ptree>(std::istream&, ptree&); throws on text that is not JSON.
  void (*read_json)(std::istream& in, ConfigTree& tree) = nullptr;
  // actor_t::actor_t(const ptree&, bool auto_cleanup); throws with the engine's text.
  void (*actor_new)(Actor* self, const ConfigTree& config, bool auto_cleanup) = nullptr;
  // std::string actor_t::route(const std::string& request, const std::function<void()>*
  // interrupt, valhalla::Api* api); throws with the engine's text. Null interrupt and api: no
  // interruption, and the actor keeps its own request state.
  void (*route)(std::string* answer, Actor* self, const std::string& request, const void* interrupt,
                void* api) = nullptr;
};

// The package version the host is built for; any other is refused.
inline constexpr const char* kEnginePackageVersion = "3.6.1";

}  // namespace vorda::engine_host
