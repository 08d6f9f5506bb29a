/*
 * Drives the search commands through the test app and checks which file paths they agree to open.
 * The fixture builds one database under the data root and one beside it, with the same table but a
 * different row, so a query's answer tells which file is behind the connection. Tests set the data
 * root first, open a path, then compare the reply text and query again. One test leaves the root
 * unset on purpose, and another tries to reach the second file through SQL instead of through a
 * path.
 */
#include <gtest/gtest.h>

#include "testkit/databases.h"
#include "testkit/test_app.h"

namespace vorda::storage {
namespace {

namespace fs = std::filesystem;

// The search channel reads whatever file it is pointed at, so only files under the data root
// may be opened: absolute paths (as unzip_db answers them) or paths relative to the root.
class SearchPaths : public ::testing::Test {
 protected:
  // The link under the root leads to the outside folder, so "link-out/secret.db" looks like a path
  // inside the root until the link is resolved.
  void SetUp() override {
    fs::create_directories(root.path() / "address-data");
    testkit::make_database(root.path() / "address-data/address_x.db",
                           "CREATE TABLE a (n); INSERT INTO a VALUES ('inside');");
    testkit::make_database(outside.path() / "secret.db",
                           "CREATE TABLE a (n); INSERT INTO a VALUES ('outside');");
    fs::create_directory_symlink(outside.path(), root.path() / "link-out");
  }

  // The connection name is fixed, so a second open within a test aims at the same connection that
  // read() queries.
  testkit::Reply open(const std::string& path) {
    return t.call("sqlite_search_open", {{"dbName", "db"}, {"localPath", path}});
  }
  std::string read() {
    return t
        .call("sqlite_search_query",
              {{"dbName", "db"}, {"sql", "SELECT n FROM a"}, {"params", json::Json::array()}})
        .text;
  }

  testkit::TestApp t;
  testkit::TempDir root, outside;
};

TEST_F(SearchPaths, OpensFilesInsideTheRootByAbsoluteOrRelativePath) {
  t.set_data_root(root.path());
  // The same file in three spellings: absolute, relative to the root, and relative with a
  // backslash, which must count as a folder separator.
  for (const std::string& path :
       {(root.path() / "address-data/address_x.db").string(),
        std::string("address-data/address_x.db"), std::string("address-data\\address_x.db")}) {
    auto reply = open(path);
    ASSERT_TRUE(reply.ok) << path << ": " << reply.text;
    EXPECT_EQ(read(), R"([{"n":"inside"}])") << path;
  }
}

TEST_F(SearchPaths, RefusesFilesOutsideTheRootAndKeepsTheEarlierConnection) {
  t.set_data_root(root.path());
  ASSERT_TRUE(open("address-data/address_x.db").ok);
  const std::string secret = (outside.path() / "secret.db").string();
  // This path begins with the root's own text and then climbs out through "..", so comparing
  // prefixes alone would let it pass.
  const std::string dotdot =
      (root.path() / ".." / outside.path().filename() / "secret.db").string();
  for (const std::string& path :
       {secret, dotdot, std::string("../") + outside.path().filename().string() + "/secret.db",
        std::string("link-out/secret.db"), (root.path() / "link-out/secret.db").string()}) {
    auto reply = open(path);
    EXPECT_FALSE(reply.ok) << path;
    EXPECT_EQ(reply.text, "open db @ " + path + ": Path is outside the data directory: " + path);
    // Each refusal must leave the first connection in place: "inside" still comes back after all
    // five attempts.
    EXPECT_EQ(read(), R"([{"n":"inside"}])") << path;
  }
}

TEST_F(SearchPaths, TheApplicationsOwnDatabasesAreNoSearchDatabases) {
  t.set_data_root(root.path());
  testkit::make_database(root.path() / "vorda_data.db", "CREATE TABLE a (n);");
  // This file lies under the root, so the outside check does not stop it. The second spelling goes
  // through a subfolder and back, so the name has to be recognised after the path is resolved.
  for (const std::string& path :
       {std::string("vorda_data.db"), (root.path() / "address-data/../vorda_data.db").string()}) {
    EXPECT_EQ(open(path).text,
              "open db @ " + path + ": Path is reserved for the application's database: " + path);
  }
}

TEST_F(SearchPaths, QueriesCannotAttachOtherFiles) {
  t.set_data_root(root.path());
  ASSERT_TRUE(open("address-data/address_x.db").ok);
  // The file name travels as a bound parameter of ATTACH, where the path check made at open time
  // never sees it. The refusal has to come while the statement is handled.
  auto reply = t.call("sqlite_search_query",
                      {{"dbName", "db"},
                       {"sql", "ATTACH ? AS o"},
                       {"params", json::Json::array({(outside.path() / "secret.db").string()})}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "not authorized");
}

TEST_F(SearchPaths, RefusesEveryPathWhileTheDataRootIsUnresolved) {
  // The file exists and would be allowed once the root is set, so the missing set_data_root call
  // is what causes the refusal.
  auto reply = open((root.path() / "address-data/address_x.db").string());
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "open db @ " + (root.path() / "address-data/address_x.db").string() +
                            ": The data directory is still initializing — please wait for the "
                            "move to finish.");
}

TEST_F(SearchPaths, APathWithANulCharacterIsRefusedByTheDatabaseLayer) {
  t.set_data_root(root.path());
  auto reply = t.invoke("sqlite_search_open", R"({"dbName":"db","localPath":"a\u0000b.db"})");
  EXPECT_FALSE(reply.ok);
  // The expected text is joined from pieces because a plain literal converted to a string would
  // end at the NUL.
  EXPECT_EQ(reply.text,
            std::string("open db @ a") + '\0' + "b.db: nul byte found in provided data");
}

}  // namespace
}  // namespace vorda::storage
