/*
 * Calls the file operations with a page's JSON arguments against real folders below a temporary
 * root, then looks at the disk directly to see what happened. The fixture makes the folders,
 * builds the configured scope over them and keeps one resource table, through which numbers from
 * `open` and the line reader lead to later calls. Much of the work is on refusals: links, odd
 * spellings, special files, guarded names and malformed arguments. Those tests check the error
 * text and, where something could have been changed, that the files on disk are as before.
 */
#include "shell/plugins/fs_plugin.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <map>

#include "config/capabilities.h"
#include "fs_fixture.h"
#include "plugin_harness.h"
#include "testkit/files.h"
#include "testkit/scoped_env.h"
#include "testkit/swapped_name.h"

namespace vorda::shell::plugins {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::Answer;
using testing::text_of;

class FsPluginTest : public testing::FsFolders {
 protected:
  void SetUp() override {
    // The base class must run first: it creates the temporary folders and fills `folders`, from
    // which the scope is built on the next line.
    FsFolders::SetUp();
    scope.set(FsScope(config::fs_scope(), folders));
    ops = fs_operations(scope, runtime, resources);
  }
  Answer run(const std::string& op, Json args, PageId page = 1) {
    return testing::call(ops, op, std::move(args), page);
  }
  // Builds the usual arguments with an absolute path. Without a `baseDir` in the options, the path
  // is taken as it stands.
  static Json at(const fs::path& p, Json options = Json::object()) {
    return {{"path", p.string()}, {"options", std::move(options)}};
  }
  static Json with_data(const fs::path& p, Json data, Json options = Json::object()) {
    // The contents go beside `path` at the top level, not among the options.
    Json args = at(p, std::move(options));
    args["data"] = std::move(data);
    return args;
  }

  Runtime runtime{1, 8};
  ResourceTable resources;
  SetOnce<FsScope> scope;
  PluginOperations ops;
};

TEST_F(FsPluginTest, WritesReadsListsAndRemovesInsideTheScope) {
  const auto data = folders.app_data;
  // The folder "a" does not exist yet, so making "a/b" needs `recursive`.
  auto made = run("mkdir", at(data / "a/b", {{"recursive", true}}));
  ASSERT_TRUE(made.ok) << made.text;
  EXPECT_EQ(made.text, "null");
  EXPECT_EQ(run("write_text_file", with_data(data / "a/b/note.txt", "one\r\ntwo\nthree")).text,
            "null");
  EXPECT_EQ(run("write_file", with_data(data / "a/bytes", Json::array({0, 255, 7}))).text, "null");
  EXPECT_EQ(
      run("write_text_file", with_data(data / "a/b/note.txt", "\nfour", {{"append", true}})).text,
      "null");

  // Text is answered as a JSON string, so the line ends appear escaped. The \r\n comes back as
  // written, and the appended "\nfour" follows directly after "three".
  EXPECT_EQ(run("read_text_file", at(data / "a/b/note.txt")).text,
            "\"one\\r\\ntwo\\nthree\\nfour\"");
  auto bytes = run("read_file", at(data / "a/bytes"));
  ASSERT_TRUE(bytes.raw);
  EXPECT_EQ(bytes.bytes, (Bytes{0, 255, 7}));
  // The same file once more, now by a relative path below a base directory named in the options.
  EXPECT_EQ(run("read_file", {{"path", "a/bytes"}, {"options", {{"baseDir", "$APPDATA"}}}}).bytes,
            (Bytes{0, 255, 7}));
  EXPECT_EQ(run("exists", at(data / "a/bytes")).text, "true");
  EXPECT_EQ(run("exists", at(data / "nothing")).text, "false");
  // The answer is compared as text, so the order of the entries and of the keys within each of
  // them is fixed by this test as well.
  EXPECT_EQ(run("read_dir", at(data / "a")).text,
            R"([{"name":"b","isDirectory":true,"isFile":false,"isSymlink":false},)"
            R"({"name":"bytes","isDirectory":false,"isFile":true,"isSymlink":false}])");

  auto lines = run("read_text_file_lines", at(data / "a/b/note.txt"));
  ASSERT_TRUE(lines.ok) << lines.text;
  Json rid = {{"rid", std::stoul(lines.text)}};
  std::vector<std::string> read;
  // Six reads of a four-line file: the lines come without their ends, \r\n included, then null
  // marks the end. Reaching the end also releases the reader, so the sixth read finds the number
  // unknown.
  for (int i = 0; i < 6; ++i) read.push_back(run("read_text_file_lines_next", rid).text);
  EXPECT_EQ(read, (std::vector<std::string>{"\"one\"", "\"two\"", "\"three\"", "\"four\"", "null",
                                            "unknown resource id " + lines.text}));

  EXPECT_EQ(run("remove", at(data / "a/b")).ok, false);  // not empty, not recursive
  EXPECT_EQ(run("remove", at(data / "a", {{"recursive", true}})).text, "null");
  EXPECT_FALSE(fs::exists(data / "a"));
}

// Contents sent as the call's raw body arrive as sent, every byte value included, for the whole
// file, an appended end and an open file alike.
TEST_F(FsPluginTest, RawContentsAreWrittenAsSent) {
  // One of each byte value from 0 to 255, so a zero byte, a line end or a sequence that is no
  // valid UTF-8 would show any conversion on the way.
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  const auto file = folders.app_data / "raw.bin";
  // Passes the contents as the raw body of the call, apart from the JSON arguments, which then
  // hold no `data` key.
  auto raw = [&](const std::string& op, Json args, std::string content) {
    return testing::call(ops, op, std::move(args), 1, std::move(content));
  };
  EXPECT_EQ(raw("write_file", at(file), bytes).text, "null");
  EXPECT_EQ(raw("write_file", at(file, {{"append", true}}), "end").text, "null");
  EXPECT_EQ(testkit::read_file(file), bytes + "end");
  // The file holds 259 bytes at this point, 256 plus "end". `truncate` empties it, so the read
  // below must give exactly the 256 bytes written through the open file.
  auto opened = run("open", at(file, {{"write", true}, {"truncate", true}}));
  ASSERT_TRUE(opened.ok) << opened.text;
  EXPECT_EQ(raw("write", {{"rid", Json::parse(opened.text)}}, bytes).text, "256");
  EXPECT_EQ(text_of(run("read_file", at(file)).bytes), bytes);
  // The scope denies this file even though it lies in one of the application's own folders, and
  // contents sent raw get no way around that.
  EXPECT_EQ(raw("write_file", at(folders.app_local_data / "vorda_data.db"), "x").text,
            "forbidden path: " + (folders.app_local_data / "vorda_data.db").string());
}

TEST_F(FsPluginTest, RefusesPathsOutsideTheScopeForEveryOperation) {
  // The path is spelled inside the scope but leads out of it through the link, so judging the text
  // alone would let it pass. The error still repeats the path as the page wrote it, not where it
  // leads.
  fs::create_symlink("/etc", folders.app_data / "etc");
  const std::string outside = (folders.app_data / "etc/passwd").string();
  for (const char* op : {"exists", "mkdir", "open", "read_dir", "read_file", "read_text_file",
                         "read_text_file_lines", "remove", "write_file", "write_text_file"}) {
    SCOPED_TRACE(op);
    // `data` is given to every operation, so those that write cannot refuse for a missing argument
    // before the path is judged.
    auto a = run(op, {{"path", outside}, {"data", "x"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "forbidden path: " + outside);
  }
}

TEST_F(FsPluginTest, TheResourceFolderIsReadOnly) {
  testkit::write_file(folders.resource / "engine_host/host.js", "code");
  // A file that may be read but not changed. Each way to change it is tried: writing, removing,
  // opening for writing, and making a folder beside it.
  const auto script = folders.resource / "engine_host/host.js";
  EXPECT_EQ(run("read_text_file", at(script)).text, "\"code\"");
  EXPECT_EQ(run("write_text_file", with_data(script, "evil")).text,
            "forbidden path: " + script.string());
  EXPECT_FALSE(run("remove", at(script)).ok);
  EXPECT_FALSE(run("open", at(script, {{"write", true}})).ok);
  EXPECT_FALSE(run("mkdir", at(folders.resource / "new")).ok);
  EXPECT_EQ(testkit::read_file(script), "code");
}

TEST_F(FsPluginTest, WholeFileWritesReplaceTheLinkNotItsTarget) {
  testkit::write_file(top / "outside.txt", "keep");
  // The link lies inside the scope and its target outside. A write that followed the link would
  // change outside.txt; a write that replaces the name turns the link into a plain file.
  fs::create_symlink(top / "outside.txt", folders.app_data / "link.txt");
  EXPECT_EQ(run("write_text_file", with_data(folders.app_data / "link.txt", "new")).text, "null");
  EXPECT_EQ(testkit::read_file(top / "outside.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(folders.app_data / "link.txt"));
  EXPECT_EQ(testkit::read_file(folders.app_data / "link.txt"), "new");
  // Nothing of the temporary file stays beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folders.app_data), fs::directory_iterator()), 1);
  // With `create` false, a write to a name that does not exist fails and does not make the file.
  EXPECT_EQ(
      run("write_text_file", with_data(folders.app_data / "absent", "x", {{"create", false}})).ok,
      false);
}

TEST_F(FsPluginTest, ModesAreMaskedAndFifosRefused) {
  auto folder = folders.app_data / "m";
  // The mode 07777 asks for set-user-id, set-group-id and sticky on top of the ordinary 0777; none
  // of the three may reach the folder. The file below asks for 06777, which is the first two.
  ASSERT_TRUE(run("mkdir", at(folder, {{"mode", 07777}})).ok);
  EXPECT_EQ(fs::status(folder).permissions() &
                (fs::perms::set_uid | fs::perms::set_gid | fs::perms::sticky_bit),
            fs::perms::none);
  ASSERT_TRUE(run("write_file", with_data(folder / "f", "x", {{"mode", 06777}})).ok);
  EXPECT_EQ(fs::status(folder / "f").permissions() & (fs::perms::set_uid | fs::perms::set_gid),
            fs::perms::none);

  auto fifo = folders.app_data / "pipe";
  // Opening a FIFO normally waits until the other end is opened too, and here nobody opens it. An
  // operation that did not refuse it could hang; the append below is the same case from the
  // writing side.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const char* op : {"read_file", "read_text_file", "read_text_file_lines", "open"})
    EXPECT_EQ(run(op, at(fifo)).text, "not a regular file: " + fifo.string()) << op;
  EXPECT_EQ(run("write_text_file", with_data(fifo, "x", {{"append", true}})).ok, false);
}

TEST_F(FsPluginTest, RecursiveRemoveFollowsNoLinkAndKeepsATreeWithADeniedPath) {
  testkit::write_file(top / "elsewhere/keep.txt", "keep");
  testkit::write_file(folders.app_data / "tree/sub/file", "x");
  // The link inside the tree points to a folder outside the scope. Removal must take the link
  // itself and leave what it points to.
  fs::create_symlink(top / "elsewhere", folders.app_data / "tree/sub/link");
  EXPECT_EQ(run("remove", at(folders.app_data / "tree", {{"recursive", true}})).text, "null");
  EXPECT_FALSE(fs::exists(folders.app_data / "tree"));
  EXPECT_EQ(testkit::read_file(top / "elsewhere/keep.txt"), "keep");

  testkit::write_file(folders.app_cache / "webkitgtk/Cache/blob", "web");
  testkit::write_file(folders.app_cache / "tiles/t", "tile");
  // A denied folder lies within the tree to be removed. The whole call is refused with the denied
  // path, and the tiles beside it survive, so nothing is deleted before the refusal.
  auto refused = run("remove", at(folders.app_cache, {{"recursive", true}}));
  EXPECT_EQ(refused.text, "forbidden path: " + (folders.app_cache / "webkitgtk").string());
  EXPECT_TRUE(fs::exists(folders.app_cache / "tiles/t"));
  EXPECT_TRUE(fs::exists(folders.app_cache / "webkitgtk/Cache/blob"));
}

// "swap" inside the scope is, in turn, a folder and a link to a folder outside it, while every
// writer works below it: each write lands inside the scope or fails.
TEST_F(FsPluginTest, WritesRacingASwappedLinkNeverLandOutside) {
  const fs::path outside = top / "outside";
  testkit::write_file(outside / "victim", "victim");
  const fs::path swap = folders.app_data / "swap";
  // The arguments are fixed beforehand, and only the meaning of "swap" changes beneath them.
  // Removing swap/victim is the plain test for deletion: followed through the link, it would
  // delete the file outside.
  const std::vector<std::pair<const char*, Json>> writes = {
      {"write_text_file", with_data(swap / "a.txt", "a")},
      {"write_file", with_data(swap / "b.txt", "b", {{"append", true}})},
      {"open", at(swap / "c.txt", {{"write", true}, {"create", true}})},
      {"mkdir", at(swap / "d/e", {{"recursive", true}})},
      {"remove", at(swap / "d", {{"recursive", true}})},
      {"remove", at(swap / "victim")},
  };
  // Counted by operation name, so the two `remove` entries share one count.
  std::map<std::string, int> landed;
  {
    // Lives in a block of its own, so that the swapping has ended before the outside folder is
    // inspected.
    testkit::SwappedName swapped(folders.app_data, "swap", outside);
    for (int round = 0; round < 100; ++round)
      for (const auto& [op, args] : writes)
        if (run(op, args).ok) ++landed[op];
  }
  std::vector<std::string> found;
  // Whatever landed outside would be listed here beside the one file put there at the start.
  for (const auto& e : fs::recursive_directory_iterator(outside))
    found.push_back(e.path().lexically_relative(outside).string());
  EXPECT_EQ(found, std::vector<std::string>{"victim"});
  EXPECT_EQ(testkit::read_file(outside / "victim"), "victim");
  // Not vacuous: while the folder was in place, the writes went through.
  for (const auto& [op, args] : writes) EXPECT_GT(landed[op], 0) << op;
}

// Every entry below `folder` (links as themselves, with their targets) and every file's bytes.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    auto name = e.path().lexically_relative(folder).string();
    // Links must be asked about first: `is_regular_file` follows a link, so a link to a file would
    // otherwise be recorded with its target's bytes, and a link replaced by a copy would go
    // unnoticed.
    if (e.is_symlink())
      entries[name] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      entries[name] = testkit::read_file(e.path());
    else
      entries[name] = "folder";
  }
  return entries;
}

// The files in the configuration folder that steer the next start (the saved data root, a queued
// move and its temporary names, the last move's error, the first-run marker), through every
// operation and by every spelling: written as it stands, below a base directory, with "." and
// ".." steps or doubled slashes, in another case, through a link to the file or to the folder.
TEST_F(FsPluginTest, TheFilesThatSteerTheNextStartAreOutOfReach) {
  // The fixture makes `app_config` and `app_data` the same folder, which is why the spelling with
  // APPDATA below reaches these files too.
  const auto config = folders.app_config;
  const std::string home_text = home.string();
  const std::vector<std::string> names = {
      "data-location.txt",   "pending-migration.json", "pending-migration.json.tmp.1a2b3c4d",
      "migration-error.txt", ".autostart-initialized", "pending-migration.json.tmp"};
  // The bare ".tmp" name is left out on purpose of the loop, so that a guarded name with no file
  // behind it is tried as well: an operation could otherwise create it.
  for (const auto& name : names)
    if (name != "pending-migration.json.tmp") testkit::write_file(config / name, "core: " + name);
  // Gives the "sub/../" spelling a real folder to step through; the "missing/../" one steps
  // through a name that does not exist.
  fs::create_directories(config / "sub");
  fs::create_directory_symlink(config, folders.app_cache / "config-link");
  for (const auto& name : names)
    fs::create_symlink(config / name, folders.app_cache / ("link-" + name));
  // Both snapshots are taken once everything is in place. The second covers the links in the cache
  // folder, which an operation could remove or replace without touching their targets.
  const auto before = tree_of(config);
  const auto cache_before = tree_of(folders.app_cache);

  // Pairs each spelling with the base directory to send; null means that none is sent and the path
  // is already absolute.
  auto spellings = [&](const std::string& name) {
    std::string upper = name;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, and char may be signed.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return std::vector<std::pair<std::string, Json>>{
        {config / name, nullptr},
        {name, "$APPCONFIG"},
        {"./" + name, "APPDATA"},
        {"sub/../" + name, "$APPCONFIG"},
        {config.string() + "/missing/../" + name, nullptr},
        {config.string() + "//" + name, nullptr},
        {config.string() + "/./" + name, nullptr},
        {config / upper, nullptr},
        {folders.app_cache / ("link-" + name), nullptr},
        {folders.app_cache / "config-link" / name, nullptr},
    };
  };
  struct Operation {
    const char* op;
    Json options;
  };
  // The same operation appears again where its options lead to another way of working, such as
  // appending in place of replacing the file, or a recursive removal.
  const Operation operations[] = {
      {"exists", Json::object()},
      {"read_file", Json::object()},
      {"read_text_file", Json::object()},
      {"read_text_file_lines", Json::object()},
      {"open", {{"read", true}}},
      {"open", {{"write", true}, {"create", true}}},
      {"open", {{"append", true}}},
      {"write_text_file", Json::object()},
      {"write_text_file", {{"append", true}}},
      {"write_file", Json::object()},
      {"mkdir", Json::object()},
      {"mkdir", {{"recursive", true}}},
      {"remove", Json::object()},
      {"remove", {{"recursive", true}}},
  };
  // Tries each name in each spelling with each operation: 6 names, 10 spellings and 14 operations
  // make 840 calls, all of which must be refused.
  for (const auto& name : names) {
    for (const auto& [path, base] : spellings(name)) {
      for (const auto& [op, options] : operations) {
        SCOPED_TRACE(std::string(op) + " " + options.dump() + " " + path);
        // The options are copied, since the table is shared by all rounds and `baseDir` belongs to
        // this spelling only.
        Json o = options;
        if (!base.is_null()) o["baseDir"] = base;
        auto a = run(op, with_data(path, home_text, o));
        EXPECT_FALSE(a.ok);
        // Only the beginning is compared, because the path in the message differs with the
        // spelling.
        EXPECT_TRUE(a.text.starts_with("forbidden path: ")) << a.text;
      }
    }
  }
  // Nor does a removal of a folder that holds them take anything.
  for (const auto& folder : {config, config / "sub" / "..", folders.app_cache / "config-link/."}) {
    auto a = run("remove", at(folder, {{"recursive", true}}));
    EXPECT_TRUE(a.text.starts_with("forbidden path: ")) << folder << ": " << a.text;
  }
  // The refusals alone do not show that nothing happened on the way to them; comparing names, link
  // targets and contents with the snapshots does.
  EXPECT_EQ(tree_of(config), before);
  EXPECT_EQ(tree_of(folders.app_cache), cache_before);

  // What lies beside them is the page's own, names that only begin alike included; the folder is
  // listed as it is.
  for (const char* mine : {"settings.json", "data-location.txt.bak", "pending-migration.jsonl",
                           "sub/data-location.txt", "migration-error.txt2"})
    EXPECT_EQ(run("write_text_file", with_data(config / mine, "mine")).text, "null") << mine;
  // The same name one folder further down is free: what is guarded is the file directly in the
  // configuration folder.
  EXPECT_EQ(run("read_text_file", at(config / "sub/data-location.txt")).text, "\"mine\"");
  auto listed = run("read_dir", at(config));
  ASSERT_TRUE(listed.ok) << listed.text;
  // Listing the folder shows the guarded names although no operation may open them.
  EXPECT_NE(listed.text.find(R"("name":"pending-migration.json")"), std::string::npos);
  // Removing "sub" works although it holds a file of a guarded name, since that file is not the
  // guarded one.
  EXPECT_EQ(run("remove", at(config / "sub", {{"recursive", true}})).text, "null");
}

TEST_F(FsPluginTest, OpenFilesBelongToTheirPage) {
  auto opened = run("open", at(folders.app_data / "log.txt", {{"write", true}, {"create", true}}));
  ASSERT_TRUE(opened.ok) << opened.text;
  auto rid = std::stoul(opened.text);
  // `write` answers the number of bytes written, 3 for "abc".
  EXPECT_EQ(run("write", {{"rid", rid}, {"data", "abc"}}).text, "3");
  // The number is valid for page 1 only. Page 2 gets the same answer as for a number that never
  // existed.
  EXPECT_EQ(run("write", {{"rid", rid}, {"data", "d"}}, 2).text,
            "unknown resource id " + opened.text);
  // Dropping the page releases its open files, so the same number is unknown afterwards even to
  // page 1.
  resources.drop_page(1);
  EXPECT_EQ(run("write", {{"rid", rid}, {"data", "e"}}).text, "unknown resource id " + opened.text);
  EXPECT_EQ(testkit::read_file(folders.app_data / "log.txt"), "abc");
  // A `rid` that is no number fails as a malformed argument, before any resource is looked up.
  EXPECT_EQ(run("write", {{"rid", "x"}}).text,
            "invalid args `rid` for command `plugin:test|write`: expected a whole number from 0 to "
            "4294967295");
}

// Each refusal of an argument names the key it found wrong, an option's own key included.
TEST_F(FsPluginTest, RefusesArgumentsOfTheWrongFormByTheirKey) {
  const auto file = (folders.app_data / "f.txt").string();
  // `key` is the name the error must give, which for a bad option is the option's key and not
  // "options". A null path counts as missing. 256 is refused because a byte ends at 255. When the
  // path is wrong and the data missing, the data is reported, so it is checked first.
  const struct {
    const char* op;
    Json args;
    const char* key;
    std::string cause;
  } cases[] = {
      {"exists", Json::object(), "path", "command plugin:test|exists missing required key path"},
      {"exists",
       {{"path", nullptr}},
       "path",
       "command plugin:test|exists missing required key path"},
      {"exists", {{"path", 5}}, "path", "expected a string"},
      {"exists", {{"path", file}, {"options", 5}}, "options", "expected an object"},
      {"exists",
       {{"path", "f.txt"}, {"options", {{"baseDir", 5}}}},
       "baseDir",
       "expected a string"},
      {"mkdir",
       {{"path", file}, {"options", {{"mode", -1}}}},
       "mode",
       "expected a whole number from 0 to 4294967295"},
      {"mkdir",
       {{"path", file}, {"options", {{"recursive", "yes"}}}},
       "recursive",
       "expected a boolean"},
      {"write_text_file",
       {{"path", file}, {"data", 5}},
       "data",
       "expected a string or an array of bytes"},
      {"write_file",
       {{"path", file}, {"data", {1, 256}}},
       "data",
       "expected a string or an array of bytes"},
      {"write_text_file",
       {{"path", 5}},
       "data",
       "command plugin:test|write_text_file missing required key data"},
      {"write", {{"data", "x"}}, "rid", "command missing required key rid"},
  };
  for (const auto& c : cases) {
    // The inner parentheses make a std::string first; adding the two C strings directly would not
    // compile.
    SCOPED_TRACE(c.op + (" " + c.args.dump()));
    EXPECT_EQ(
        run(c.op, c.args).text,
        fmt::format("invalid args `{}` for command `plugin:test|{}`: {}", c.key, c.op, c.cause));
  }
  // None of the refused calls, among them `mkdir` and the writes to this very path, left anything
  // behind.
  EXPECT_FALSE(fs::exists(file));
}

// Pages name a path's folder as their script's BaseDirectory does; the scope's variables still
// name theirs, and the scope judges the joined path either way.
TEST_F(FsPluginTest, BaseDirectoryNamesReachTheFoldersThePathPluginNames) {
  // "Home" and "Config" are resolved from the environment, so both variables must point into the
  // temporary tree. This local hides the fixture's member of the same name, hence `this->home`
  // from here on.
  testkit::ScopedEnv home("HOME", this->home.string());
  testkit::ScopedEnv config("XDG_CONFIG_HOME", (this->home / ".config").string());
  // The part below .config, which is the application's own folder name. "Config" alone is wider
  // than the scope, so the path has to lead back into it.
  const auto in_config = folders.app_config.lexically_relative(this->home / ".config");
  // Each row gives the base name to send, the path relative to it, and the file that must appear
  // on disk.
  const struct {
    const char* base;
    fs::path path;
    fs::path lands;
  } cases[] = {
      {"AppConfig", "a.txt", folders.app_config / "a.txt"},
      {"AppData", "b.txt", folders.app_data / "b.txt"},
      {"AppLocalData", "c.txt", folders.app_local_data / "c.txt"},
      {"AppCache", "d.txt", folders.app_cache / "d.txt"},
      {"AppLog", "e.txt", folders.app_log / "e.txt"},
      {"Config", in_config / "f.txt", folders.app_config / "f.txt"},
      {"Home", folders.app_cache.lexically_relative(this->home) / "g.txt",
       folders.app_cache / "g.txt"},
      {"APPLOG", "h.txt", folders.app_log / "h.txt"},
      {"$APPCACHE", "i.txt", folders.app_cache / "i.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    // The contents are the base name itself, so a file that landed in the wrong folder, or was
    // written by another row, would not match.
    Json args = {{"path", c.path.string()}, {"data", c.base}, {"options", {{"baseDir", c.base}}}};
    EXPECT_EQ(run("write_text_file", args).text, "null");
    EXPECT_EQ(testkit::maybe_read_file(c.lands), c.base);
  }
  // The resource folder cannot be written through the plugin, so its name is checked by reading a
  // file placed there directly.
  testkit::write_file(folders.resource / "r.txt", "r");
  EXPECT_EQ(run("read_text_file", {{"path", "r.txt"}, {"options", {{"baseDir", "Resource"}}}}).text,
            "\"r\"");
  // The name "Home" is known and the path is joined, but the result lies outside the scope. The
  // error is therefore a forbidden path and not an unknown base directory.
  EXPECT_EQ(run("exists", {{"path", "x"}, {"options", {{"baseDir", "Home"}}}}).text,
            "forbidden path: " + (this->home / "x").string());
  // Names are matched exactly, letter case and "$" included: "$APPDATA" and "AppData" are both
  // known, while "$AppData" and "appdata" are not.
  for (const char* unknown : {"$HOME", "$AppData", "Desktop", "appdata"})
    EXPECT_EQ(run("exists", {{"path", "x"}, {"options", {{"baseDir", unknown}}}}).text,
              std::string("unknown base directory ") + unknown);
}

}  // namespace
}  // namespace vorda::shell::plugins
