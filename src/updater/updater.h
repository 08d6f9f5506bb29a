#pragma once
// The self-update: asks the feed for a newer release, downloads its package into the staging
// folder and verifies it against the update-signing key, and installs a verified package.
// Every function blocks (network, files): call them off the main thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/json.h"
#include "support/result.h"
#include "updater/install_layout.h"
#include "updater/update_feed.h"

namespace vorda::updater {

// The plugin's entry of the plugin settings.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
  bool require_signed_version = true;
  std::string install_mode = "passive";

  static Result<UpdaterSettings> from_json(const json::Json& value);
};

// What the updater needs to know of the running program and the machine.
struct UpdaterEnvironment {
  std::string build_base;  // the service base the endpoints were configured with
  std::string api_base;    // the service base to ask at run time
  Platform platform;
  InstallLayout layout;
  http::TransferLimits transfer;
};

// Called as the package arrives: the bytes of this piece, and the announced size when known.
using DownloadProgress =
    std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> content_length)>;

class Updater {
 public:
  Updater(UpdaterSettings settings, UpdaterEnvironment environment);

  // Nothing when no newer release is offered: newer, that is, than both the running version and
  // the one `current` names in a tarball installation.
  Result<std::optional<Release>> check() const;
  // The verified package in the staging folder.
  Result<std::filesystem::path> download(const Release& release,
                                         const DownloadProgress& progress) const;
  // Verifies the staged package once more, then installs it; the staged file goes afterwards,
  // installed or refused. A release that is no longer newer than the installed version (another
  // install got there first) is refused and `current` stays.
  Status install(const Release& release, const std::filesystem::path& staged) const;
  // Refuses a program that was not installed from a tarball before anything is fetched.
  Status check_installable() const;

  const UpdaterEnvironment& environment() const { return environment_; }

 private:
  // The signature's verified trusted comment holds the announced version.
  Status verify(const Release& release, const std::filesystem::path& package) const;
  // The refusal of a release that is not newer than the running version and the installed one.
  Status check_newer(const Version& offered) const;
  Status install_staged(const Release& release, const std::filesystem::path& staged) const;

  UpdaterSettings settings_;
  UpdaterEnvironment environment_;
};

}  // namespace vorda::updater
