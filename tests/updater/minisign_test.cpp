// Minisign signatures: made here with OpenSSL (legacy and prehashed), each piece spoiled in turn,
// exchanged with the minisign tool itself both ways, and a large package checked in pieces.

#include "updater/minisign.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "signing_key.h"
#include "testkit/files.h"
#include "testkit/memory.h"
#include "testkit/test_app.h"

namespace vorda::updater {
namespace {

using updater_test::SignatureParts;
using updater_test::SigningKey;

const std::string kPackage = "the package bytes\n";
const std::string kComment = "timestamp:1700000000\tfile:vorda-doro.tar.gz\tversion:1.4.0";

// A verified signature answers its trusted comment; a refused one an error holding `error`.
void expect_verdict(const Result<std::string>& comment, const char* error) {
  if (!error) {
    ASSERT_TRUE(comment) << comment.error();
    EXPECT_EQ(*comment, kComment);
  } else {
    ASSERT_FALSE(comment);
    EXPECT_NE(comment.error().find(error), std::string::npos) << comment.error();
  }
}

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
    expect_verdict(comment, c.error);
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

TEST(Minisign, Base64HasOneTextForEachByteString) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> bytes;  // none: refused
  };
  const Case cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJDRA==", "ABCD"},
      {"+/+/", "\xFB\xFF\xBF"},
      // Padding in the middle, too much of it, or padding alone.
      {"====", std::nullopt},
      {"QQ==QQ==", std::nullopt},
      {"QQ=A", std::nullopt},
      {"Q===", std::nullopt},
      {"QUJD====", std::nullopt},
      // Bits left over by the padding that are not zero.
      {"QR==", std::nullopt},
      {"QUJ=", std::nullopt},
      // Not whole quanta, another alphabet, white space.
      {"QQ", std::nullopt},
      {"QQ=", std::nullopt},
      {"-_-_", std::nullopt},
      {"QU JD", std::nullopt},
      {" QUJD", std::nullopt},
      {"QUJD\n", std::nullopt},
      {std::string_view("QU\0D", 4), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto decoded = decode_base64(c.text);
    ASSERT_EQ(decoded.ok(), c.bytes.has_value()) << (decoded ? "" : decoded.error());
    if (c.bytes) {
      EXPECT_EQ(*decoded, *c.bytes);
    }
  }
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

// Bytes that no piece of the file repeats, over many of the verifier's read pieces and ending
// inside one.
std::string varied_bytes(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// The minisign tool and this reader agree on the format and the digest, both ways.
TEST(Minisign, AgreesWithTheMinisignTool) {
  if (std::system("command -v minisign >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "the minisign tool is not installed (scripts/packages/test-tools.txt)";
  testkit::TempDir dir;
  auto at = [&](const char* name) { return (dir.path() / name).string(); };
  const std::string package = varied_bytes((5 << 20) + 4321);
  testkit::write_file(at("package"), package);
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
    // A byte changed near the end, pieces after the first read.
    std::string spoiled = package;
    spoiled[spoiled.size() - 100] ^= 1;
    testkit::write_file(at("spoiled"), spoiled);
    auto refused = verify_file(*key, *signature, at("spoiled"));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("does not match the update package"), std::string::npos);
  }

  SigningKey ours;
  testkit::write_file(at("ours.pub"), ours.public_key_file());
  for (const char* algorithm : {"Ed", "ED"}) {
    SCOPED_TRACE(algorithm);
    testkit::write_file(at("ours.minisig"), ours.signature_file(package, {algorithm, kComment}));
    EXPECT_EQ(run("minisign -V -p " + at("ours.pub") + " -m " + at("package") + " -x " +
                  at("ours.minisig")),
              0);
    EXPECT_NE(run("minisign -V -p " + at("ours.pub") + " -m " + at("spoiled") + " -x " +
                  at("ours.minisig")),
              0);
  }
}

// A large package: a prehashed signature is checked a piece at a time, so memory stays flat
// whatever the size; a legacy one would need the file whole, and above its cap it is refused
// before a byte is read (what it signs does not matter then).
TEST(Minisign, ALargePackageIsNeverHeldWhole) {
  // Far below the packages, far above a read buffer and the allocator's own.
  constexpr std::uint64_t kFlat = 64 << 20;
  struct Case {
    const char* algorithm;
    std::uint64_t size;
    bool sign_the_file;
    const char* error;
  };
  const Case cases[] = {
      {"ED", 160ull << 20, true, nullptr},
      {"Ed", 300ull << 20, false, "too large for a legacy (not prehashed) signature"},
  };
  SigningKey key;
  auto pk = parse_public_key(key.public_key_base64());
  ASSERT_TRUE(pk);
  testkit::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.algorithm);
    auto file = dir.path() / "large.tar.gz";
    testkit::write_sparse_file(file, c.size);
    auto signature = parse_signature([&] {
      return key.signature_base64(c.sign_the_file ? std::string(c.size, '\0') : kPackage,
                                  {c.algorithm, kComment});
    }());
    ASSERT_TRUE(signature);
    if (!testkit::reset_peak_resident()) GTEST_SKIP() << "the kernel keeps no resettable peak";
    const auto before = testkit::peak_resident_bytes();
    auto comment = verify_file(*pk, *signature, file);
    const auto after = testkit::peak_resident_bytes();
    EXPECT_LT(after > before ? after - before : 0, kFlat);
    expect_verdict(comment, c.error);
  }
}

}  // namespace
}  // namespace vorda::updater
