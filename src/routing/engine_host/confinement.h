#pragma once
// What the engine host gives up once the engine is loaded. The engine package bundles an older
// distribution's TLS, HTTP, XML and image libraries, which Debian never updates, and the engine
// reads tiles that came from the network: should either be made to run code of someone else's,
// that code can read only the engine and the tiles, and can open no connection and start no
// program.

#include <string>

#include "routing/engine_host/tile_set.h"

namespace vorda::engine_host {

// Confines the calling process, which must have no other thread yet: no new privileges, a
// Landlock rule set that lets it read the engine package in `package_dir` and the tiles and
// nothing else (it may write nowhere), and a seccomp filter that refuses new sockets, connects and
// starting programs (each failing with EPERM, so that an engine that tries gets an error it can
// report). What the process opened before stays open.
//
// Where the kernel has no Landlock, or no seccomp, the process goes on without that part and
// says so in one line on standard error. False with `error` set when a part the kernel has could
// not be set up: the engine must then not be served.
bool confine_engine(const std::string& package_dir, const TileSet& tiles, std::string& error);

}  // namespace vorda::engine_host
