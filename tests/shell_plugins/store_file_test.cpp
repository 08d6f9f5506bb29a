/*
 * Checks the JSON store kept in one file: which names it may have, that a write replaces the old
 * content, and that damaged content is reported as an error. Each test that touches the disk works
 * in its own temporary folder.
 */
#include "shell/plugins/store_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "testkit/test_app.h"

namespace vorda::shell::plugins {
namespace {

TEST(StoreFile, NamesArePlainFileNames) {
  for (const char* ok : {"store.json", "settings-1.json", "a_b"}) EXPECT_TRUE(valid_store_name(ok));
  for (const char* bad : {"", "../x.json", "a/b.json", ".hidden", "..", "a b"})
    EXPECT_FALSE(valid_store_name(bad)) << bad;
}

TEST(StoreFile, WritesReplaceTheFileWholeAndLeaveNoTemporary) {
  testkit::TempDir dir;
  auto file = dir.path() / "nested" / "store.json";
  // Neither the file nor its folder exists yet: reading gives an empty object, and the first write
  // has to create "nested".
  auto empty = read_store(file);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, json::Json::object());

  ASSERT_TRUE(write_store(file, {{"theme", "dark"}, {"zoom", 3}}));
  ASSERT_TRUE(write_store(file, {{"theme", "light"}}));
  auto back = read_store(file);
  ASSERT_TRUE(back) << back.error();
  // "zoom" is gone because a write replaces the content and does not merge keys.
  EXPECT_EQ(*back, (json::Json{{"theme", "light"}}));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"store.json"});
}

TEST(StoreFile, ABrokenFileIsAnErrorNotAnEmptyStore) {
  testkit::TempDir dir;
  auto file = dir.path() / "store.json";
  std::ofstream(file) << "{\"a\":";
  EXPECT_FALSE(read_store(file));
  // The unnamed stream closes at the end of the statement, so the text is on disk before the read.
  // "[1]" is valid JSON, but a store must be an object.
  std::ofstream(file) << "[1]";
  EXPECT_FALSE(read_store(file));
}

}  // namespace
}  // namespace vorda::shell::plugins
