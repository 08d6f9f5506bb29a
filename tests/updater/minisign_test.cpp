// Minisign signatures: made here with OpenSSL (legacy and prehashed), each piece spoiled in turn,
// and once exchanged with the minisign tool itself.

#include "shell/updater/minisign.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "signing_key.h"
#include "testkit/files.h"
#include "testkit/test_app.h"

namespace vorda::updater {
namespace {

using updater_test::SignatureParts;
using updater_test::SigningKey;

const std::string kPackage = "the package bytes\n";
const std::string kComment = "timestamp:1700000000\tfile:vorda-doro.tar.gz\tversion:1.4.0";

struct VerifyCase {
  const char* name;
  std::string algorithm;
  bool other_key;          // signed by a key the program does not trust
  bool same_id_other_key;  // ... that claims the trusted key's id
  bool change_byte;        // the package changed after signing
  bool edit_comment;       // the trusted comment changed after signing
  const char* error;       // a part of the refusal, or null for a verified signature
};

TEST(Minisign, VerifiesOnlyWhatTheTrustedKeySigned) {
  const VerifyCase cases[] = {
      {"legacy", "Ed", false, false, false, false, nullptr},
      {"prehashed", "ED", false, false, false, false, nullptr},
      {"other key", "ED", true, false, false, false, "not with the configured key"},
      {"other key, same id", "ED", true, true, false, false, "does not match the update package"},
      {"changed byte, prehashed", "ED", false, false, true, false,
       "does not match the update package"},
      {"changed byte, legacy", "Ed", false, false, true, false,
       "does not match the update package"},
      {"edited comment", "ED", false, false, false, true, "trusted comment"},
  };
  SigningKey trusted, other;
  auto key = parse_public_key(trusted.public_key_base64());
  ASSERT_TRUE(key) << key.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.same_id_other_key) other.key_id = trusted.key_id;
    const SigningKey& signer = c.other_key ? other : trusted;
    auto text = signer.signature_file(kPackage, {c.algorithm, kComment});
    if (c.edit_comment) text.replace(text.find("1.4.0"), 5, "9.9.9");
    auto signature = parse_signature(updater_test::base64(text));
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signature->prehashed, c.algorithm == "ED");
    std::string data = kPackage;
    if (c.change_byte) data[3] ^= 1;
    auto comment = verify_bytes(*key, *signature, data);
    if (!c.error) {
      ASSERT_TRUE(comment) << comment.error();
      EXPECT_EQ(*comment, kComment);
    } else {
      ASSERT_FALSE(comment);
      EXPECT_NE(comment.error().find(c.error), std::string::npos) << comment.error();
    }
  }
}

TEST(Minisign, FileAndBytesAgree) {
  SigningKey key;
  testkit::TempDir dir;
  auto file = dir.path() / "package.tar.gz";
  testkit::write_file(file, kPackage);
  auto pk = parse_public_key(key.public_key_base64());
  ASSERT_TRUE(pk);
  for (const char* algorithm : {"Ed", "ED"}) {
    auto signature = parse_signature(key.signature_base64(kPackage, {algorithm, kComment}));
    ASSERT_TRUE(signature);
    auto comment = verify_file(*pk, *signature, file);
    ASSERT_TRUE(comment) << comment.error();
    EXPECT_EQ(*comment, kComment);
  }
}

TEST(Minisign, MalformedFilesAreRefused) {
  SigningKey key;
  auto good = key.signature_file(kPackage, {"ED", kComment});
  const std::string signatures[] = {
      "",
      "not base64!",
      updater_test::base64("untrusted comment: x\n"),
      updater_test::base64(good.substr(0, good.rfind("trusted comment"))),
      updater_test::base64(std::string(good).replace(good.find('\n') + 1, 2, "XX")),
      " " + updater_test::base64(good),
  };
  for (const auto& s : signatures) EXPECT_FALSE(parse_signature(s)) << s;
  EXPECT_FALSE(parse_public_key(updater_test::base64("untrusted comment: x\nAAAA\n")));
  EXPECT_FALSE(parse_public_key(key.public_key_file()));  // the file itself, not its base64
}

TEST(Minisign, SignedVersionIsTheOneVersionField) {
  struct Case {
    const char* comment;
    std::optional<std::string> version;
    bool error;
  };
  const Case cases[] = {
      {"timestamp:1\tfile:a\tversion:1.4.0", "1.4.0", false},
      {"version:2.0.0-rc.1", "2.0.0-rc.1", false},
      {"timestamp:1\tfile:a\thashed", std::nullopt, false},
      {"timestamp:1 version:1.4.0", std::nullopt, false},  // not a field of its own
      {"myversion:1.4.0", std::nullopt, false},
      {"version:1.4.0\tversion:1.4.1", std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto version = signed_version(c.comment);
    EXPECT_EQ(!version, c.error) << c.comment;
    if (version) {
      EXPECT_EQ(*version, c.version) << c.comment;
    }
  }
}

// The minisign tool and this reader agree on the format, both ways.
TEST(Minisign, AgreesWithTheMinisignTool) {
  if (std::system("command -v minisign >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "the minisign tool is not installed (scripts/packages/test-tools.txt)";
  testkit::TempDir dir;
  auto at = [&](const char* name) { return (dir.path() / name).string(); };
  testkit::write_file(at("package"), kPackage);
  auto run = [](const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
  };
  ASSERT_EQ(run("minisign -G -W -p " + at("tool.pub") + " -s " + at("tool.key")), 0);
  for (const char* legacy : {"", "-l"}) {
    SCOPED_TRACE(*legacy ? "legacy" : "prehashed");
    ASSERT_EQ(run(std::string("minisign -S ") + legacy + " -s " + at("tool.key") + " -m " +
                  at("package") + " -x " + at("package.minisig") +
                  " -t \"$(printf 'timestamp:1\\tversion:1.4.0')\""),
              0);
    auto key = parse_public_key(updater_test::base64(testkit::read_file(at("tool.pub"))));
    ASSERT_TRUE(key) << key.error();
    auto signature =
        parse_signature(updater_test::base64(testkit::read_file(at("package.minisig"))));
    ASSERT_TRUE(signature) << signature.error();
    auto comment = verify_file(*key, *signature, at("package"));
    ASSERT_TRUE(comment) << comment.error();
    EXPECT_EQ(*comment, "timestamp:1\tversion:1.4.0");
  }

  SigningKey ours;
  testkit::write_file(at("ours.pub"), ours.public_key_file());
  for (const char* algorithm : {"Ed", "ED"}) {
    testkit::write_file(at("ours.minisig"), ours.signature_file(kPackage, {algorithm, kComment}));
    EXPECT_EQ(run("minisign -V -p " + at("ours.pub") + " -m " + at("package") + " -x " +
                  at("ours.minisig")),
              0)
        << algorithm;
  }
}

}  // namespace
}  // namespace vorda::updater
