/*
 * Sends application commands through a test application and compares the replies, with the
 * credential store swapped for one whose steps can be scripted to fail. The scripted store writes
 * to a shared log, so a test can keep a handle on it, move the store into the application's
 * options and still see afterwards which calls arrived and which entries remain. The machine
 * identifier is tested mostly by calling its reader on files in a temporary folder, and once
 * through the command.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "main/app_commands.h"
#include "testkit/case_name.h"
#include "testkit/test_app.h"

namespace vorda {
namespace {

using testkit::TempDir;
using testkit::TestApp;
using testkit::TestAppOptions;

TEST(AppCommands, VersionIsTheReleaseText) {
  TestApp t;
  auto reply = t.invoke("get_app_version");
  EXPECT_TRUE(reply.ok);
  // Reply texts of successful commands are serialised JSON, so the quotes belong to the expected
  // value.
  EXPECT_EQ(reply.text, R"("1.3.0")");
}

TEST(AppCommands, RestartAsksTheShellAndNeverAnswers) {
  TestApp t;
  // No reply is expected, so the test passes only once this short wait has run out.
  auto reply = t.invoke("restart_app", "{}", std::chrono::milliseconds(300));
  EXPECT_FALSE(reply.answered);
  EXPECT_EQ(t.shell().restarts(), 1);
}

// A store whose steps can be made to fail, recording what the commands asked of it.
class ScriptedStore : public shell::CredentialStore {
 public:
  struct Log {
    std::vector<std::string> calls;
    std::map<std::string, std::string> entries;
  };
  // A text makes the matching call fail with it; an empty optional lets the call go through.
  std::optional<std::string> fail_set, fail_get, fail_remove;
  std::optional<std::string> read_instead;  // what get answers in place of the stored text
  // Shared, because the store itself is moved into the application while the test still needs the
  // record.
  std::shared_ptr<Log> log = std::make_shared<Log>();

  void set(const std::string& service, const std::string& account, const std::string& secret,
           StatusDone done) override {
    // Logged before the failure check, so a refused call still counts as made; get and remove do
    // the same.
    log->calls.push_back("set " + service + " " + account);
    if (fail_set) return done(err(*fail_set));
    log->entries[account] = secret;
    done({});
  }
  void get(const std::string& service, const std::string& account, SecretDone done) override {
    log->calls.push_back("get " + service + " " + account);
    if (fail_get) return done(err(*fail_get));
    if (read_instead) return done(std::optional<std::string>(*read_instead));
    auto it = log->entries.find(account);
    // An account without an entry is a success that holds nothing, which the caller can tell from
    // a failed read.
    done(it == log->entries.end() ? std::nullopt : std::optional<std::string>(it->second));
  }
  void remove(const std::string& service, const std::string& account, StatusDone done) override {
    log->calls.push_back("remove " + service + " " + account);
    if (fail_remove) return done(err(*fail_remove));
    log->entries.erase(account);
    done({});
  }
};

struct ProbeCase {
  const char* what;
  std::optional<std::string> fail_set, fail_get, fail_remove, read_instead;
  const char* answer;
  std::vector<std::string> calls;
};

class KeyvaultAvailable : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(KeyvaultAvailable, WritesReadsBackAndDeletesTheProbe) {
  const auto& c = GetParam();
  auto store = std::make_unique<ScriptedStore>();
  store->fail_set = c.fail_set;
  store->fail_get = c.fail_get;
  store->fail_remove = c.fail_remove;
  store->read_instead = c.read_instead;
  // Taken before the move below, after which the local store pointer is null.
  auto log = store->log;
  TestAppOptions options;
  options.credentials = std::move(store);
  TestApp t(std::move(options));
  auto reply = t.invoke("keyvault_available");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, c.answer);
  EXPECT_EQ(log->calls, c.calls);
  // A refused removal returns before the erase, so in that case the probe entry is bound to
  // remain.
  if (!c.fail_remove) {
    EXPECT_TRUE(log->entries.empty()) << "the probe entry remains";
  }
}

const std::vector<std::string> kWholeProbe = {"set var.odaveduru.dev vorda-probe",
                                              "get var.odaveduru.dev vorda-probe",
                                              "remove var.odaveduru.dev vorda-probe"};

// A refused write ends the probe after one call. A failed or differing read answers false but must
// still be followed by the removal, and a refused removal does not change a true answer.
INSTANTIATE_TEST_SUITE_P(
    Steps, KeyvaultAvailable,
    ::testing::Values(
        ProbeCase{"every step succeeds", {}, {}, {}, {}, "true", kWholeProbe},
        ProbeCase{"write refused",
                  "Platform secure storage failure: x",
                  {},
                  {},
                  {},
                  "false",
                  {"set var.odaveduru.dev vorda-probe"}},
        ProbeCase{
            "read refused", {}, "Platform secure storage failure: x", {}, {}, "false", kWholeProbe},
        ProbeCase{"read gives other text", {}, {}, {}, "probf", "false", kWholeProbe},
        ProbeCase{"read gives a longer text", {}, {}, {}, "probe ", "false", kWholeProbe},
        ProbeCase{"delete refused",
                  {},
                  {},
                  "Platform secure storage failure: x",
                  {},
                  "true",
                  kWholeProbe}),
    [](const auto& info) { return testkit::case_name(info.param.what); });

TEST(KeyvaultErrors, TheStoresTextReachesTheInterface) {
  auto store = std::make_unique<ScriptedStore>();
  const std::string refusal = "Platform secure storage failure: The collection is locked";
  store->fail_set = store->fail_get = store->fail_remove = refusal;
  TestAppOptions options;
  options.credentials = std::move(store);
  TestApp t(std::move(options));
  // Error texts arrive bare, without the JSON quotes that a successful text reply has.
  EXPECT_EQ(t.invoke("keyvault_set", R"({"key":"dek","value":"v"})").text, refusal);
  EXPECT_EQ(t.invoke("keyvault_get", R"({"key":"dek"})").text, refusal);
  EXPECT_EQ(t.invoke("keyvault_delete", R"({"key":"dek"})").text, refusal);
}

// The machine identifier.

std::filesystem::path write_file(const TempDir& dir, const std::string& name,
                                 const std::string& content) {
  auto path = dir.path() / name;
  // The temporary stream is closed at the end of this statement, so the content is on file before
  // the path is returned.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(MachineId, IsTheLastPieceOfTheFirstFileThatHoldsText) {
  TempDir dir;
  auto id = write_file(dir, "id", "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
  // Pieces are separated by any white space: this text has the two pieces "first" and "second",
  // and the trailing tab adds no empty third one.
  auto two = write_file(dir, "two", "  first\n second \t");
  auto empty = write_file(dir, "empty", "");
  auto blank = write_file(dir, "blank", " \n\t\n");
  auto missing = dir.path() / "missing";
  struct Case {
    std::vector<std::filesystem::path> sources;
    std::string answer;
  };
  // Sources are tried in order: "second" wins over the later id file, while an empty or missing
  // file gives way to the next.
  for (const auto& c : std::vector<Case>{
           {{id}, "3d1219c7c4c5404aaa1f6d2a48adfda4"},
           {{two, id}, "second"},
           {{empty, id}, "3d1219c7c4c5404aaa1f6d2a48adfda4"},
           {{missing, id}, "3d1219c7c4c5404aaa1f6d2a48adfda4"},
       }) {
    auto got = app_commands::read_machine_id(c.sources);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.answer);
  }
}

TEST(MachineId, WithoutTextTheAnswerIsNotFoundAndWithoutAFileTheReadError) {
  TempDir dir;
  auto blank = write_file(dir, "blank", " \n\t\n");
  auto missing = dir.path() / "missing";
  std::vector<std::filesystem::path> none = {blank, missing};
  // One file that could be read, though blank, is enough to turn the answer from a read error into
  // "not found".
  EXPECT_EQ(app_commands::read_machine_id(none).error(), "MachineGuid not found");
  std::vector<std::filesystem::path> unreadable = {missing, dir.path() / "also-missing"};
  // With no readable file at all, the error names the first path, not the last one tried.
  EXPECT_EQ(app_commands::read_machine_id(unreadable).error(),
            missing.string() + ": No such file or directory");
}

TEST(MachineId, TheCommandAnswersTheSystemsIdentifier) {
  std::ifstream in("/etc/machine-id");
  std::stringstream content;
  content << in.rdbuf();
  std::string expected;
  content >> expected;
  // Reading through rdbuf leaves the state of the file stream alone, so the first test catches a
  // file that did not open and the second one that is blank.
  if (!in || expected.empty()) GTEST_SKIP() << "this machine has no /etc/machine-id";
  TestApp t;
  auto reply = t.invoke("keyvault_machine_id");
  EXPECT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.value, json::Json(expected));
}

}  // namespace
}  // namespace vorda
