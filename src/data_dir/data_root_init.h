#pragma once
// Resolving the data root at start: the saved location when it can be written, else the
// default root; then the root is created and claimed for this process, its standard folders are
// created, the root is published in the App's set-once cell, and a blocking job sweeps the
// standard folders of the temporary files killed writers left (support/staging.h). The first step
// of opening the data layer (src/main), on the main thread or, after a queued move, on the move's
// blocking thread; never twice at once.

#include <array>
#include <filesystem>

#include "shell/app.h"
#include "support/result.h"

namespace vorda::data_dir {

// The folders created under every data root, in the order they are created.
inline constexpr std::array<const char*, 5> kStandardFolders = {
    "routing-tiles", "address-data", "map-tiles", "offline-styles", "poi-data"};

inline constexpr const char* kNoLocalDataFolder = "OS provides no local-data directory";

// True when `folder` exists or can be created (with its parents) and an empty probe file can
// be written in it. The probe's removal may fail; the folder stays when it was created.
bool probe_writable(const std::filesystem::path& folder);

// The data root of this start, before anything is created: the saved location when it is an
// absolute path that passes the probe, else the default root. Fails with kNoLocalDataFolder when
// neither is there. `Warnings::log` logs why a saved location is passed over.
enum class Warnings { log, quiet };
Result<std::filesystem::path> choose_root(shell::App& app, Warnings warnings);

// Creates, claims and publishes the root choose_root gives. Gives the resolved root, also when the
// cell already held an earlier value (which stays). Fails with kNoLocalDataFolder, when there is no
// saved root and no default root, and with root_in_use_text when another process holds the root
// (which is then not published).
Result<std::filesystem::path> init(shell::App& app);

}  // namespace vorda::data_dir
