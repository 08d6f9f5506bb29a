/*
 * Checks the version in the package's manifest, opens the library built for this processor and
 * fills the five function pointers of EngineLibrary by mangled name. The first step that fails
 * ends the load with its own text in `error`, so the library is not even opened when the manifest
 * names another version. The pointers may be called only after load() has returned true, since a
 * failed lookup leaves the ones after it unset.
 */
#include "routing/engine_host/engine_library.h"

#include <dlfcn.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace vorda::engine_host {

namespace {

#if defined(__x86_64__)
constexpr const char* kArch = "x64";
#elif defined(__aarch64__)
constexpr const char* kArch = "arm64";
#else
#error "the engine package ships no library for this machine"
#endif

// The mangled names of the calls of engine_library.h.
constexpr const char* kTreeNew =
    "_ZN5boost13property_tree11basic_ptreeINSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_"
    "St4lessIS7_EEC1Ev";
constexpr const char* kTreeDelete =
    "_ZN5boost13property_tree11basic_ptreeINSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_"
    "St4lessIS7_EED1Ev";
constexpr const char* kReadJson =
    "_ZN9rapidjson9read_jsonIN5boost13property_tree11basic_ptreeINSt7__cxx1112basic_"
    "stringIcSt11char_"
    "traitsIcESaIcEEES9_St4lessIS9_EEEEEvRSt13basic_istreamINT_8key_type10value_typeES6_ISG_EERSE_";
constexpr const char* kActorNew =
    "_ZN8valhalla3tyr7actor_tC1ERKN5boost13property_tree11basic_ptreeINSt7__cxx1112basic_stringIcSt"
    "11char_traitsIcESaIcEEESA_St4lessISA_EEEb";
constexpr const char* kRoute =
    "_ZN8valhalla3tyr7actor_t5routeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPKSt8func"
    "tionIFvvEEPNS_3ApiE";

// The version in the package's package.json, or the empty text when there is none to read.
std::string package_version(const std::string& package_dir) {
  std::ifstream in(package_dir + "/package.json");
  if (!in) return {};
  // With exceptions turned off, text that is not JSON gives a discarded value, which the object
  // test below turns away just as it does an array or a number.
  auto manifest = nlohmann::json::parse(in, nullptr, false);
  if (!manifest.is_object()) return {};
  auto version = manifest.find("version");
  return version != manifest.end() && version->is_string() ? version->get<std::string>() : "";
}

template <typename F>
bool find(void* library, const char* name, F& into, std::string& error) {
  void* address = ::dlsym(library, name);
  if (!address) {
    error = std::string("the engine library lacks ") + name;
    return false;
  }
  // The address takes on the signature declared for the member passed in. dlsym cannot check it,
  // so a wrong declaration would show only when the function is called.
  into = reinterpret_cast<F>(address);
  return true;
}

}  // namespace

bool EngineLibrary::load(const std::string& package_dir, std::string& error) {
  const std::string version = package_version(package_dir);
  if (version.empty()) {
    error = "no engine package at " + package_dir + " (run scripts/setup)";
    return false;
  }
  if (version != kEnginePackageVersion) {
    error = "the engine package at " + package_dir + " is version " + version + ", not " +
            kEnginePackageVersion;
    return false;
  }
  // On x86-64, a package in /opt/engine gives /opt/engine/linux/x64/valhalla_node.node.
  const std::string path = package_dir + "/linux/" + kArch + "/valhalla_node.node";
  // Local: the library's own libcurl, libssl and SQLite must not serve anything else.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = ::dlerror();
    error = "could not load the engine library: " + std::string(why ? why : path);
    return false;
  }
  // The lookups stop at the first missing symbol, so `error` names that one. The handle is never
  // closed, which keeps these addresses valid until the process ends.
  return find(library, kTreeNew, tree_new, error) &&
         find(library, kTreeDelete, tree_delete, error) &&
         find(library, kReadJson, read_json, error) && find(library, kActorNew, actor_new, error) &&
         find(library, kRoute, route, error);
}

}  // namespace vorda::engine_host
