#pragma once
// The application's folders under a temporary root, laid out as the XDG rules put them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "shell/plugins/fs_scope.h"

namespace vorda::shell::plugins::testing {

class FsFolders : public ::testing::Test {
 protected:
  // `home_name` is the name of the folder that stands for HOME.
  void make(const std::string& home_name = "home") {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorda-fs-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    top = pattern;
    home = top / home_name;
    const std::string id = "ruz.irozidavo.zevivir";
    folders.app_config = folders.app_data = home / ".config" / id;
    folders.app_local_data = home / ".local/share" / id;
    folders.app_cache = home / ".cache" / id;
    folders.app_log = home / ".local/state" / id / "logs";
    folders.resource = top / "program/resources";
    for (auto* f : {&folders.app_config, &folders.app_local_data, &folders.app_cache,
                    &folders.app_log, &folders.resource})
      std::filesystem::create_directories(*f);
  }
  void SetUp() override { make(); }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(top, ec);
  }

  std::filesystem::path top, home;
  BaseFolders folders;
};

}  // namespace vorda::shell::plugins::testing
