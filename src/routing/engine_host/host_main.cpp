// The routing engine host: a child process of the program that holds one engine, loaded from the
// engine package's library, and answers route requests in the frames of engine_frames.h. It runs
// in a process of its own so that the library's own libcurl, libssl and SQLite never meet the
// program's, and so that an engine that crashes or hangs takes only this process with it.
//
// Usage: vorda-doro-engine-host [--package DIR]   (DIR: the engine package)
// Without --package: the package in the folder VORDA_ENGINE_PACKAGE_FOLDER beside the host (where
// an installed program keeps it), else the one the build set up.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "routing/engine_host/confinement.h"
#include "routing/engine_host/engine_library.h"
#include "routing/engine_host/host_frames.h"
#include "routing/engine_host/tile_set.h"

namespace vorda::engine_host {
namespace {

namespace fs = std::filesystem;
namespace frames = routing::frames;

// True when the tile extract is a file or the tile folder holds at least one graph tile: the
// engine itself starts over an empty folder and only fails each route later.
bool has_tiles(const TileSet& tiles) {
  std::error_code ec;
  if (!tiles.extract.empty() && fs::is_regular_file(tiles.extract, ec)) return true;
  if (tiles.dir.empty()) return false;
  fs::recursive_directory_iterator it(tiles.dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
    const std::string name = it->path().filename().string();
    if (name.ends_with(".gph") || name.ends_with(".gph.gz")) return true;
  }
  return false;
}

class Host {
 public:
  explicit Host(std::string package_dir) : package_dir_(std::move(package_dir)) {}

  void init(const std::string& config_text) {
    if (actor_) return write_error("the engine is loaded already");
    auto config = nlohmann::json::parse(config_text, nullptr, false);
    if (config.is_discarded() || !config.is_object())
      return write_error("the engine configuration is not a JSON object");
    const TileSet tiles = tile_set(config);
    if (!has_tiles(tiles)) return write_error("Failed to load tileset");
    std::string error;
    if (!library_.load(package_dir_, error)) return write_error(error);
    try {
      ConfigTree tree;
      library_.tree_new(&tree);
      struct Release {
        EngineLibrary& library;
        ConfigTree& tree;
        ~Release() { library.tree_delete(&tree); }
      } release{library_, tree};
      std::istringstream in(config_text);
      library_.read_json(in, tree);
      // Kept until the process ends: the engine's workers are never destroyed, only exited.
      // Auto-cleanup as the package's own binding builds its actors: each request's state is
      // released when it is answered.
      auto actor = std::make_unique<Actor>();
      library_.actor_new(actor.get(), tree, true);
      // Only now, once the engine has read its libraries and configuration, wherever they are;
      // a host that could not confine itself serves nothing.
      if (!confine_engine(package_dir_, tiles, error)) return write_error(error);
      actor_ = std::move(actor);
    } catch (const std::exception& e) {
      return write_error(e.what());
    } catch (...) {
      return write_error("the engine failed without saying why");
    }
    write_answer(frames::ok_header(kFormatJson, 0), {});
  }

  // The engine's texts carry the action's name in front, as its own binding words them.
  void route(const std::string& request) {
    if (!actor_) return write_error("No engine loaded");
    std::string body;
    try {
      library_.route(&body, actor_.get(), request, nullptr, nullptr);
    } catch (const std::exception& e) {
      return write_error(std::string("Route error: ") + e.what());
    } catch (...) {
      return write_error("Route error: unknown exception");
    }
    write_answer(frames::ok_header(kFormatJson, body.size()), body);
  }

 private:
  static constexpr int kFormatJson = 0;
  std::string package_dir_;
  EngineLibrary library_;
  std::unique_ptr<Actor> actor_;
};

// Found from the host's own path, so an installed program works wherever it was installed.
std::string default_package_dir() {
  std::error_code ec;
  const auto self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const auto beside = self.parent_path() / VORDA_ENGINE_PACKAGE_FOLDER;
    if (fs::is_regular_file(beside / "package.json", ec)) return beside.string();
  }
  return VORDA_ENGINE_PACKAGE_DIR;
}

}  // namespace
}  // namespace vorda::engine_host

int main(int argc, char** argv) {
  using namespace vorda;
  std::string package_dir = engine_host::default_package_dir();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--package") == 0 && i + 1 < argc) {
      package_dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--package DIR]\n", argv[0]);
      return 2;
    }
  }
  engine_host::Host host(package_dir);
  engine_host::RequestReader requests(STDIN_FILENO);
  routing::frames::Header header;
  std::string body;
  while (requests.next(header, body)) {
    if (header.verb == routing::frames::kInit)
      host.init(body);
    else
      host.route(body);
  }
  // The program closed our input: it is done with the engine. Leave without running the
  // engine's destructors, which have nothing to save.
  ::_exit(0);
}
