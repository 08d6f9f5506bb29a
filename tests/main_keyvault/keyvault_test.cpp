// The credential-store commands against a real Secret Service. The InSession cases run inside
// tests/session.sh (a private bus with an unlocked gnome-keyring); the NoSecretService cases run
// where no Secret Service can be reached; the SilentSecretService cases on a bus where one owns
// the name and never answers. CMakeLists.txt wires each group to its environment.

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "main/app_commands.h"
#include "shell/credential_store_libsecret.h"
#include "testkit/case_name.h"
#include "testkit/test_app.h"

namespace vorda {
namespace {

using json::Json;

// Taken from the application, so the direct keyring lookups below search under the same service
// name as the commands.
constexpr const char* kService = app_commands::kCredentialService;

// A core whose credential store is the real Secret Service backend.
class TestApp : public testkit::TestApp {
 public:
  explicit TestApp(std::chrono::milliseconds bound = shell::kStoreAnswerBound)
      : testkit::TestApp(with_libsecret(bound)) {}

 private:
  // Static because it runs while the base class is still being initialised, when no TestApp object
  // exists yet.
  static testkit::TestAppOptions with_libsecret(std::chrono::milliseconds bound) {
    testkit::TestAppOptions options;
    options.credentials = shell::make_libsecret_store(bound);
    return options;
  }
};

// The store's answers, waited for here (never on a thread the store answers on).
template <class R, class Call>
R wait_for(Call call) {
  // The callback refers to this local promise, which is valid because get() keeps the frame alive
  // until the answer is set. An answer given on the calling thread works too, since the value is
  // stored before get() asks for it.
  std::promise<R> answered;
  call([&](R r) { answered.set_value(std::move(r)); });
  return answered.get_future().get();
}

// Three outcomes stay distinct: an error, a success without an entry, and a success with the text,
// which may be empty.
Result<std::optional<std::string>> read_entry(shell::CredentialStore& store,
                                              const std::string& account) {
  return wait_for<Result<std::optional<std::string>>>(
      [&](auto done) { store.get(kService, account, done); });
}

std::string set_args(const std::string& key, const std::string& value) {
  // Building the arguments as JSON escapes whatever the key or value holds, so a NUL or a quote
  // reaches the command intact.
  return json::dump(Json{{"key", key}, {"value", value}});
}
std::string key_args(const std::string& key) { return json::dump(Json{{"key", key}}); }

// Counts pieces, not bytes: 1280 times a two-byte letter gives 2560 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// Looks at the keyring past our store: how many items carry these attributes.
std::size_t items_for(const std::string& account) {
  GError* error = nullptr;
  // No session is asked for, as counting items transfers no secret; store_raw below does need one.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  EXPECT_NE(service, nullptr) << (error ? error->message : "");
  // The expectation above does not stop the function, so a missing service has to be handled here;
  // zero is returned and the test is already marked as failed.
  if (!service) {
    g_clear_error(&error);
    return 0;
  }
  // A table made this way does not own its keys and values, so the strings must outlive it; the
  // casts only satisfy the untyped, non-const parameters.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(kService));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  GList* items =
      secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  g_clear_error(&error);
  // A null list is a valid empty list in GLib, so a search without matches counts as 0.
  std::size_t count = g_list_length(items);
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  return count;
}

// Writes raw bytes as an entry's secret, as another program could.
void store_raw(const std::string& account, std::string_view bytes) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  // ASSERT returns from the enclosing function and so needs it to be void, as here; it ends only
  // this helper, not the calling test.
  ASSERT_NE(service, nullptr) << (error ? error->message : "");
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(kService));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  SecretValue* value =
      secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
  bool ok = secret_service_store_sync(service, nullptr, attributes, SECRET_COLLECTION_DEFAULT,
                                      "raw", value, nullptr, &error);
  EXPECT_TRUE(ok) << (error ? error->message : "");
  g_clear_error(&error);
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  g_object_unref(service);
}

struct RoundTrip {
  const char* what;
  std::string key;
  std::string value;
};

class KeyvaultInSession : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(KeyvaultInSession, SetThenGetGivesTheSameTextAndDeleteRemovesIt) {
  TestApp t;
  const auto& c = GetParam();
  auto set = t.invoke("keyvault_set", set_args(c.key, c.value));
  ASSERT_TRUE(set.ok) << set.text;
  // Success without a value is the JSON null.
  EXPECT_EQ(set.text, "null");

  auto got = t.invoke("keyvault_get", key_args(c.key));
  ASSERT_TRUE(got.ok) << got.text;
  ASSERT_TRUE(got.value.is_string()) << got.text;
  EXPECT_EQ(got.value.get<std::string>(), c.value);
  // A later run reads the same entry through a store of its own.
  auto again = read_entry(*shell::make_libsecret_store(), c.key);
  ASSERT_TRUE(again) << again.error();
  // The fallback text keeps a missing entry apart from the stored empty text, which is one of the
  // cases.
  EXPECT_EQ(again->value_or("<none>"), c.value);
  EXPECT_EQ(items_for(c.key), 1u);

  auto deleted = t.invoke("keyvault_delete", key_args(c.key));
  ASSERT_TRUE(deleted.ok) << deleted.text;
  EXPECT_EQ(deleted.text, "null");
  EXPECT_EQ(t.invoke("keyvault_get", key_args(c.key)).text, "null");
  EXPECT_EQ(items_for(c.key), 0u);
}

// These values sit exactly at the limits. 1280 two-byte letters are 1280 UTF-16 units, and 640
// fire engines, at two units each, are 1280 as well. The text with a NUL needs its length spelled
// out, because a plain literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Values, KeyvaultInSession,
    ::testing::Values(
        RoundTrip{"base64 key material", "dek", "q83vASNFZ4mrze8BI0VniQ=="},
        RoundTrip{"text outside ASCII", "schlüssel-東京", "Grüße aus 東京 🚒 — ünïcödé"},
        RoundTrip{"empty text", "empty", ""},
        RoundTrip{"a NUL inside", "nul", std::string("a\0b", 3)},
        RoundTrip{"longest key", std::string(513, 'k'), "v"},
        RoundTrip{"longest secret, two bytes per unit", "two-byte", repeat("é", 1280)},
        RoundTrip{"longest secret, surrogate pairs", "pairs", repeat("🚒", 640)}),
    [](const auto& info) { return testkit::case_name(info.param.what); });

TEST(KeyvaultInSessionEntries, SettingAgainReplacesTheOneEntry) {
  TestApp t;
  ASSERT_TRUE(t.invoke("keyvault_set", set_args("replaced", "first")).ok);
  ASSERT_TRUE(t.invoke("keyvault_set", set_args("replaced", "second")).ok);
  EXPECT_EQ(t.invoke("keyvault_get", key_args("replaced")).text, R"("second")");
  EXPECT_EQ(items_for("replaced"), 1u);
  // The keyring is shared by the tests of the session, so each one takes its entries away again.
  ASSERT_TRUE(t.invoke("keyvault_delete", key_args("replaced")).ok);
}

TEST(KeyvaultInSessionEntries, AKeyNeverSetReadsAndDeletesAsNull) {
  TestApp t;
  auto got = t.invoke("keyvault_get", key_args("never-set"));
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.text, "null");
  auto deleted = t.invoke("keyvault_delete", key_args("never-set"));
  EXPECT_TRUE(deleted.ok);
  EXPECT_EQ(deleted.text, "null");
}

TEST(KeyvaultInSessionEntries, AvailableIsTrueAndLeavesNoProbeEntry) {
  TestApp t;
  auto reply = t.invoke("keyvault_available");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "true");
  // Counted in the keyring itself, so a leftover probe would show even if the command claimed
  // success.
  EXPECT_EQ(items_for(app_commands::kProbeAccount), 0u);
}

TEST(KeyvaultInSessionEntries, ASecretThatIsNotUtf8IsRefusedOnRead) {
  TestApp t;
  // The bytes FC and DF are ü and ß in Latin-1 but form no valid UTF-8 sequence.
  store_raw("latin1", "gr\xfc\xdf");
  auto got = t.invoke("keyvault_get", key_args("latin1"));
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text, "Data is not UTF-8 encoded");
  // Removal does not depend on the secret being readable, so such an entry can still be cleared.
  EXPECT_TRUE(t.invoke("keyvault_delete", key_args("latin1")).ok);
  EXPECT_EQ(items_for("latin1"), 0u);
}

struct Refusal {
  const char* what;
  std::string key;
  std::string value;
  const char* error;
};

class KeyvaultInSessionRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(KeyvaultInSessionRefusals, AnswerTheStoresTextAndWriteNothing) {
  TestApp t;
  const auto& c = GetParam();
  auto reply = t.invoke("keyvault_set", set_args(c.key, c.value));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, c.error);
  // For the key with a NUL, c_str() ends the search text at the NUL, so this looks for "a", the
  // entry that a cut-off key would have created.
  EXPECT_EQ(items_for(c.key), 0u);
}

// One step past each limit. Keys are measured in UTF-8 bytes: 257 two-byte letters make 514, over
// 513. Secrets are measured at two bytes per UTF-16 unit: 1281 plain letters count as 2562, over
// 2560, although they take only 1281 bytes in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Values, KeyvaultInSessionRefusals,
    ::testing::Values(Refusal{"key over 513 bytes", std::string(514, 'k'), "v",
                              "Attribute 'username' is longer than platform limit of 513 chars"},
                      Refusal{"key of 257 two-byte letters", repeat("é", 257), "v",
                              "Attribute 'username' is longer than platform limit of 513 chars"},
                      Refusal{"secret over 1280 units", "long-secret", std::string(1281, 's'),
                              "Attribute 'password' is longer than platform limit of 2560 chars"},
                      Refusal{"secret over 640 surrogate pairs", "long-pairs", repeat("🚒", 641),
                              "Attribute 'password' is longer than platform limit of 2560 chars"},
                      Refusal{"key with a NUL", std::string("a\0b", 3), "v",
                              "Attribute username is invalid: it contains a NUL character"}),
    [](const auto& info) { return testkit::case_name(info.param.what); });

TEST(KeyvaultInSessionEntries, AKeyWithANulDoesNotReachItsPrefixEntry) {
  TestApp t;
  ASSERT_TRUE(t.invoke("keyvault_set", set_args("a", "prefix")).ok);
  auto got = t.invoke("keyvault_get", key_args(std::string("a\0b", 3)));
  EXPECT_FALSE(got.ok);
  auto deleted = t.invoke("keyvault_delete", key_args(std::string("a\0b", 3)));
  EXPECT_FALSE(deleted.ok);
  // Had the longer key been cut at its NUL, the delete above would have removed this entry.
  EXPECT_EQ(t.invoke("keyvault_get", key_args("a")).text, R"("prefix")");
  ASSERT_TRUE(t.invoke("keyvault_delete", key_args("a")).ok);
}

// Commands run on the main thread and tasks on others; the store serves them all at once.
TEST(KeyvaultInSessionEntries, TheStoreServesSeveralThreadsAtOnce) {
  auto store = shell::make_libsecret_store();
  std::vector<std::thread> threads;
  // One slot per thread, sized before the threads start, so each thread writes its own element
  // without a lock and the main thread does the checking after the joins.
  std::vector<std::string> failures(4);
  for (int n = 0; n < 4; ++n) {
    // The loop variable is captured by value, since it changes while the threads run.
    threads.emplace_back([&, n] {
      auto account = "thread-" + std::to_string(n);
      for (int round = 0; round < 5; ++round) {
        auto secret = account + "/" + std::to_string(round);
        auto set =
            wait_for<Status>([&](auto done) { store->set(kService, account, secret, done); });
        if (!set) return void(failures[n] = set.error());
        auto got = read_entry(*store, account);
        // The order matters: the result must hold a value before the optional is tested, and the
        // optional must hold text before it is compared.
        if (!got || !*got || **got != secret) return void(failures[n] = "read back differs");
      }
      auto removed = wait_for<Status>([&](auto done) { store->remove(kService, account, done); });
      if (!removed) failures[n] = removed.error();
    });
  }
  for (auto& th : threads) th.join();
  for (auto& f : failures) EXPECT_EQ(f, "");
}

// Run with DBUS_SESSION_BUS_ADDRESS at a socket that does not exist, or on a bus where nothing
// owns or can start the Secret Service.
TEST(NoSecretService, AvailableIsFalse) {
  TestApp t;
  auto reply = t.invoke("keyvault_available");
  // An unreachable store is a regular answer of false here, not a failed command.
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "false");
}

TEST(NoSecretService, EveryOperationAnswersTheUnreachableText) {
  TestApp t;
  const std::string prefix = "Couldn't access platform secure storage: ";
  // The first pair fixes the element type, which lets the others be written as plain braces.
  for (auto [command, args] : {std::pair{"keyvault_set", set_args("dek", "secret")},
                               {"keyvault_get", key_args("dek")},
                               {"keyvault_delete", key_args("dek")}}) {
    auto reply = t.invoke(command, args);
    EXPECT_FALSE(reply.ok) << command;
    EXPECT_TRUE(reply.text.starts_with(prefix)) << command << ": " << reply.text;
    // The prefix must be followed by some detail, whose wording is left open.
    EXPECT_GT(reply.text.size(), prefix.size()) << command;
  }
}

// Run on a bus where silent_secret_service.py owns the Secret Service's name and drops every
// call. Each command answers the unreachable text once the store's bound has passed, and the main
// thread answers other calls meanwhile.
TEST(SilentSecretService, CallsFailAtTheBoundWhileTheMainThreadAnswers) {
  using namespace std::chrono_literals;
  constexpr auto kBound = 2s;
  TestApp t(kBound);
  const std::string prefix = "Couldn't access platform secure storage: ";
  struct Case {
    const char* command;
    std::string args;
  } cases[] = {{"keyvault_get", key_args("dek")},
               {"keyvault_set", set_args("dek", "secret")},
               {"keyvault_delete", key_args("dek")},
               {"keyvault_available", "{}"}};
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    // The call blocks until its reply, so it gets a thread of its own. The explicit policy
    // matters: a deferred call would not start, and wait_for would report deferred instead of
    // timeout.
    auto reply = std::async(std::launch::async, [&] { return t.invoke(c.command, c.args); });
    ASSERT_EQ(reply.wait_for(300ms), std::future_status::timeout) << c.command;
    const auto ping_start = std::chrono::steady_clock::now();
    auto version = t.invoke("get_app_version");
    EXPECT_EQ(version.text, R"("1.3.0")") << c.command;
    // Well under the two-second bound, so this answer cannot have waited for the stalled store
    // call to end.
    EXPECT_LT(std::chrono::steady_clock::now() - ping_start, 1s) << c.command;

    ASSERT_EQ(reply.wait_for(20s), std::future_status::ready) << c.command;
    auto answered = reply.get();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, kBound) << c.command;
    // The limit of 12 seconds lies below the usual D-Bus default of 25. It holds for the
    // availability probe too, which stops after its refused write and so waits out the bound once.
    EXPECT_LT(took, kBound + 10s) << c.command << ": the bound, not D-Bus's own time-out";
    if (std::string_view(c.command) == "keyvault_available") {
      EXPECT_EQ(answered.text, "false");
    } else {
      EXPECT_FALSE(answered.ok) << c.command;
      EXPECT_TRUE(answered.text.starts_with(prefix)) << c.command << ": " << answered.text;
    }
  }
}

}  // namespace
}  // namespace vorda
