/*
 * Checks the answers to localfile requests: status, headers and bytes, but also memory use, open
 * descriptors and what happens when files change in between. The fixture builds a data root with
 * links leading both inside and out of it, and its get helper reads a streamed file body into the
 * answer so that tables can compare whole replies. Tests about streaming or about changes during
 * an answer call the handler directly and keep the file body in hand. One test drives the store of
 * kept files without the handler, and the final ones work without a data root.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "main/localfile.h"
#include "main/localfile_root.h"
#include "support/paths.h"
#include "testkit/files.h"
#include "testkit/memory.h"
#include "testkit/reserved_files.h"
#include "testkit/test_app.h"

namespace vorda::startup {
namespace {

namespace fs = std::filesystem;
using shell::SchemeRequest;
using shell::SchemeResponse;
using Headers = std::vector<std::pair<std::string, std::string>>;
using testkit::write_file;

// Reads a file body out as the shell does, a piece at a time; gives the bytes, or only counts
// them (`keep` false) for a body too large to hold.
struct Drained {
  std::string bytes;
  // Counted whether or not the bytes are kept.
  std::uint64_t count = 0;
  bool all_zero = true;
};
Drained drain(shell::FileBody& body, bool keep = true) {
  Drained out;
  // The buffer is reused, so after a short read the bytes from n onwards are left over from
  // earlier pieces.
  std::string piece(64 * 1024, '\0');
  // A read of 0 bytes marks the end of the body.
  while (std::size_t n = body.read(piece.data(), piece.size())) {
    out.count += n;
    if (keep) out.bytes.append(piece, 0, n);
    // Only the first n bytes count: a non-zero byte at n or later is a leftover, and npos, meaning
    // none was found, is also at least n. Once a non-zero byte has been seen, the search is
    // skipped.
    if (out.all_zero) out.all_zero = piece.find_first_not_of('\0') >= n;
  }
  return out;
}

std::string thousand_bytes() {
  std::string s(1000, '\0');
  // The pattern repeats every 251 bytes, so a slice taken from a wrong offset differs from the
  // expected one unless the offsets are a multiple of 251 apart.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

// Headers are a vector of pairs, so comparing them checks the order and any extra entry as well as
// the values.
const Headers kOrigin = {{"Access-Control-Allow-Origin", "*"}};
const Headers kPreflight = {{"Access-Control-Allow-Origin", "*"},
                            {"Access-Control-Allow-Methods", "GET, HEAD, OPTIONS"},
                            {"Access-Control-Allow-Headers", "Range, Content-Type"},
                            {"Access-Control-Max-Age", "86400"}};

Headers whole(std::uint64_t length) {
  return {{"Content-Length", std::to_string(length)},
          {"Accept-Ranges", "bytes"},
          {"Access-Control-Allow-Origin", "*"}};
}
// Both ends are inclusive: 100 to 199 is 199 - 100 + 1 = 100 bytes.
Headers partial(std::uint64_t first, std::uint64_t last, std::uint64_t size) {
  return {{"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                std::to_string(size)},
          {"Content-Length", std::to_string(last - first + 1)},
          {"Accept-Ranges", "bytes"},
          {"Access-Control-Allow-Origin", "*"}};
}
// An unsatisfiable range reports only the file's size, with neither a length nor Accept-Ranges.
Headers unsatisfied(std::uint64_t size) {
  return {{"Content-Range", "bytes */" + std::to_string(size)},
          {"Access-Control-Allow-Origin", "*"}};
}

class LocalfileScheme : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = t_.home() / "data";
    fs::create_directories(root_);
    write_file(root_ / "map-tiles/a b.pmtiles", "tiles");
    write_file(root_ / "r.bin", thousand_bytes());
    write_file(root_ / "empty.bin", "");
    // The question mark is part of the file's name, for the case showing that a query is not split
    // off.
    write_file(root_ / "q.txt?v=1", "query");
    write_file(root_ / "ünï.txt", "unicode");
    fs::create_directories(root_ / "folder");
    write_file(outside_.path() / "secret.txt", "secret");
    // Two links lead out of the root, one through a folder and one straight to a file, and must be
    // refused; the third stays inside and must be served.
    fs::create_directory_symlink(outside_.path(), root_ / "out");
    fs::create_symlink(outside_.path() / "secret.txt", root_ / "secret-link");
    fs::create_symlink(root_ / "r.bin", root_ / "inner-link");
    // Requests are answered with 503 until the root is set, so this has to precede them.
    t_.set_data_root(root_);
  }

  SchemeResponse get(const std::string& uri, Headers headers = {}, std::string method = "GET") {
    SchemeRequest request;
    request.method = std::move(method);
    request.uri = uri;
    request.headers = std::move(headers);
    // The answer as the page receives it: the files here are small enough to read out whole.
    auto answer = handle_localfile_request(t_.app(), request);
    if (answer.file) {
      // A response carries its content either as a body text or as a file, not both.
      EXPECT_TRUE(answer.body.empty());
      answer.body = drain(*answer.file).bytes;
      answer.file.reset();
    }
    return answer;
  }

  testkit::TestApp t_;
  testkit::TempDir outside_;
  fs::path root_;
};

struct Case {
  const char* name;
  std::string method;
  std::string uri;
  Headers request_headers;
  int status;
  Headers headers;
  std::string body;
};

// The URI forms with either host, with the bare scheme or with no prefix lead to the same path. A
// plus sign, a query and an incomplete escape stay as they are. Whatever may not be served, such
// as a folder, a way out through dot-dot or a link, or a name with a NUL, gets the same 404 as a
// missing file, with the decoded path in the text.
TEST_F(LocalfileScheme, AnswersEachCaseOfTheTable) {
  const std::string r = thousand_bytes();
  // Ranges in the table: an end past the file is clipped, so 990-5000 gives 990-999, while a start
  // at the size or a reversed range gives 416. A start that is no usable number counts as 0: "-5"
  // gives bytes 0 to 5, six in all, and a start too large for 64 bits followed by "-3" gives four.
  // An unusable end means the end of the file, so "0-1,5-9" gives 0-999. HEAD ignores the range,
  // as does a value with control or non-ASCII bytes, tab excepted.
  const std::vector<Case> cases = {
      {"http form",
       "GET",
       "http://localfile.localhost/map-tiles/a%20b.pmtiles",
       {},
       200,
       whole(5),
       "tiles"},
      {"localhost form",
       "GET",
       "localfile://localhost/map-tiles/a%20b.pmtiles",
       {},
       200,
       whole(5),
       "tiles"},
      {"short form", "GET", "localfile://map-tiles/a%20b.pmtiles", {}, 200, whole(5), "tiles"},
      {"no prefix", "GET", "map-tiles/a%20b.pmtiles", {}, 200, whole(5), "tiles"},
      {"percent-encoded UTF-8",
       "GET",
       "localfile://localhost/%C3%BCn%C3%AF.txt",
       {},
       200,
       whole(7),
       "unicode"},
      {"plus stays",
       "GET",
       "localfile://localhost/map-tiles/a+b.pmtiles",
       {},
       404,
       kOrigin,
       "File not found: map-tiles/a+b.pmtiles"},
      {"query is part of the name",
       "GET",
       "localfile://localhost/q.txt?v=1",
       {},
       200,
       whole(5),
       "query"},
      {"query without such file",
       "GET",
       "localfile://localhost/r.bin?v=2",
       {},
       404,
       kOrigin,
       "File not found: r.bin?v=2"},
      {"lone percent stays",
       "GET",
       "localfile://localhost/r.bin%2",
       {},
       404,
       kOrigin,
       "File not found: r.bin%2"},
      {"POST is a GET", "POST", "localfile://localhost/r.bin", {}, 200, whole(1000), r},
      {"HEAD", "HEAD", "localfile://localhost/r.bin", {}, 200, whole(1000), ""},
      {"HEAD with a range",
       "HEAD",
       "localfile://localhost/r.bin",
       {{"Range", "bytes=0-1"}},
       200,
       whole(1000),
       ""},
      {"preflight of a missing file",
       "OPTIONS",
       "localfile://localhost/none.bin",
       {},
       204,
       kPreflight,
       ""},
      {"missing file",
       "GET",
       "localfile://localhost/none.bin",
       {},
       404,
       kOrigin,
       "File not found: none.bin"},
      {"folder", "GET", "localfile://localhost/folder", {}, 404, kOrigin, "File not found: folder"},
      {"the root itself", "GET", "localfile://localhost/", {}, 404, kOrigin, "File not found: "},
      {"dot-dot",
       "GET",
       "localfile://localhost/folder/../../etc/hostname",
       {},
       404,
       kOrigin,
       "File not found: folder/../../etc/hostname"},
      {"encoded dot-dot",
       "GET",
       "localfile://localhost/%2e%2e/%2E%2E/etc/hostname",
       {},
       404,
       kOrigin,
       "File not found: ../../etc/hostname"},
      {"encoded backslash dot-dot",
       "GET",
       "localfile://localhost/folder%5c..%5c..%5cx",
       {},
       404,
       kOrigin,
       "File not found: folder\\..\\..\\x"},
      {"absolute",
       "GET",
       "localfile:///etc/hostname",
       {},
       404,
       kOrigin,
       "File not found: /etc/hostname"},
      {"drive letter",
       "GET",
       "localfile://localhost/C:/Windows/win.ini",
       {},
       404,
       kOrigin,
       "File not found: C:/Windows/win.ini"},
      {"folder link out",
       "GET",
       "localfile://localhost/out/secret.txt",
       {},
       404,
       kOrigin,
       "File not found: out/secret.txt"},
      {"file link out",
       "GET",
       "localfile://localhost/secret-link",
       {},
       404,
       kOrigin,
       "File not found: secret-link"},
      {"encoded NUL",
       "GET",
       "localfile://localhost/r.bin%00.png",
       {},
       404,
       kOrigin,
       std::string("File not found: r.bin\0.png", 26)},
      {"link inside",
       "GET",
       "localfile://localhost/inner-link",
       {{"Range", "bytes=0-1"}},
       206,
       partial(0, 1, 1000),
       r.substr(0, 2)},
      {"range",
       "GET",
       "localfile://localhost/r.bin",
       {{"Range", "bytes=100-199"}},
       206,
       partial(100, 199, 1000),
       r.substr(100, 100)},
      {"range header name in any case",
       "GET",
       "localfile://localhost/r.bin",
       {{"RANGE", "bytes=100-199"}},
       206,
       partial(100, 199, 1000),
       r.substr(100, 100)},
      {"open range",
       "GET",
       "localfile://localhost/r.bin",
       {{"range", "bytes=100-"}},
       206,
       partial(100, 999, 1000),
       r.substr(100)},
      {"range past the end",
       "GET",
       "localfile://localhost/r.bin",
       {{"range", "bytes=990-5000"}},
       206,
       partial(990, 999, 1000),
       r.substr(990)},
      {"range at the end",
       "GET",
       "localfile://localhost/r.bin",
       {{"range", "bytes=1000-1005"}},
       416,
       unsatisfied(1000),
       ""},
      {"reversed range",
       "GET",
       "localfile://localhost/r.bin",
       {{"range", "bytes=50-10"}},
       416,
       unsatisfied(1000),
       ""},
      {"two ranges",
       "GET",
       "localfile://localhost/r.bin",
       {{"range", "bytes=0-1,5-9"}},
       206,
       partial(0, 999, 1000),
       r},
      {"suffix form reads from 0",
       "GET",
       "localfile://localhost/r.bin",
       {{"range", "bytes=-5"}},
       206,
       partial(0, 5, 1000),
       r.substr(0, 6)},
      {"repeated prefix, plus signs",
       "GET",
       "localfile://localhost/r.bin",
       {{"range", "bytes=bytes=+10-+12"}},
       206,
       partial(10, 12, 1000),
       r.substr(10, 3)},
      {"no unit",
       "GET",
       "localfile://localhost/r.bin",
       {{"range", "7-8"}},
       206,
       partial(7, 8, 1000),
       r.substr(7, 2)},
      {"overflowing first",
       "GET",
       "localfile://localhost/r.bin",
       {{"range", "bytes=99999999999999999999-3"}},
       206,
       partial(0, 3, 1000),
       r.substr(0, 4)},
      {"tab is usable",
       "GET",
       "localfile://localhost/r.bin",
       {{"range", "bytes=\t1-2"}},
       206,
       partial(0, 2, 1000),
       r.substr(0, 3)},
      {"non-ASCII range ignored",
       "GET",
       "localfile://localhost/r.bin",
       {{"range", "bytes=1-2\xC3\xA9"}},
       200,
       whole(1000),
       r},
      {"control byte range ignored",
       "GET",
       "localfile://localhost/r.bin",
       {{"range", "bytes=1-2\x01"}},
       200,
       whole(1000),
       r},
      {"empty file", "GET", "localfile://localhost/empty.bin", {}, 200, whole(0), ""},
      {"range on an empty file",
       "GET",
       "localfile://localhost/empty.bin",
       {{"range", "bytes=0-"}},
       416,
       unsatisfied(0),
       ""},
      {"HEAD on an empty file", "HEAD", "localfile://localhost/empty.bin", {}, 200, whole(0), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = get(c.uri, c.request_headers, c.method);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.headers, c.headers);
    // The comparison runs over the full length, past a NUL: the encoded NUL case expects 26 bytes,
    // 16 for the message, 5 for r.bin, 1 for the NUL and 4 for .png.
    EXPECT_EQ(answer.body, c.body);
  }
}

// Large answers are streamed: the process never holds more than a piece of them, whatever
// their length.
TEST_F(LocalfileScheme, StreamsLargeAnswersInBoundedMemory) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  // Far below any of the answers, far above what a few pieces and the allocator take.
  constexpr std::uint64_t kFlat = 64 << 20;
  // Sparse files have the length without the disk blocks and read as zeros, which is what all_zero
  // checks further down.
  testkit::write_sparse_file(root_ / "at.pmtiles", kLargeFileThreshold);
  testkit::write_sparse_file(root_ / "above.pmtiles", kLargeFileThreshold + 1);
  testkit::write_sparse_file(root_ / "world.pmtiles", kGiB);
  // Reset after the files are made, so that only the answers count towards the peak.
  if (!testkit::reset_peak_resident()) GTEST_SKIP() << "the kernel keeps no resettable peak";

  struct Case {
    const char* name;
    const char* file;
    Headers request_headers;
    int status;
    Headers headers;
    // Zero means that no file body is expected, only headers.
    std::uint64_t body_length;
  };
  // The limit concerns whole files only: one byte above the threshold the answer has headers
  // alone, while a range is streamed at any length. The tail case follows from a threshold of
  // 524288000: the file's last byte has that index, and 524288000 - 524287990 + 1 is 11.
  const Case cases[] = {
      {"whole file at the threshold",
       "at.pmtiles",
       {},
       200,
       whole(kLargeFileThreshold),
       kLargeFileThreshold},
      {"whole file above: headers alone",
       "above.pmtiles",
       {},
       200,
       whole(kLargeFileThreshold + 1),
       0},
      {"whole 1 GiB file: headers alone", "world.pmtiles", {}, 200, whole(kGiB), 0},
      {"1 GiB as one range",
       "world.pmtiles",
       {{"Range", "bytes=0-"}},
       206,
       partial(0, kGiB - 1, kGiB),
       kGiB},
      {"tail above the threshold",
       "above.pmtiles",
       {{"Range", "bytes=524287990-"}},
       206,
       partial(524287990, kLargeFileThreshold, kLargeFileThreshold + 1),
       11},
      {"16 KiB inside 1 GiB",
       "world.pmtiles",
       {{"Range", "bytes=777777777-777794160"}},
       206,
       partial(777777777, 777794160, kGiB),
       16384},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t before = testkit::peak_resident_bytes();
    SchemeRequest request;
    request.uri = std::string("localfile://localhost/") + c.file;
    request.headers = c.request_headers;
    auto answer = handle_localfile_request(t_.app(), request);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.headers, c.headers);
    EXPECT_TRUE(answer.body.empty());
    ASSERT_EQ(answer.file != nullptr, c.body_length > 0);
    // A headers-only answer is done here, and there is no body to dereference.
    if (!answer.file) continue;
    EXPECT_EQ(answer.file->length(), c.body_length);
    // The bytes are counted but not kept, since holding a gibibyte here would itself raise the
    // measured peak.
    auto got = drain(*answer.file, false);
    EXPECT_EQ(got.count, c.body_length);
    EXPECT_TRUE(got.all_zero);
    // The kernel's resident counters lag by a few pages per thread, so the peak read now may
    // be a little below the one read before: no growth, not a wrapped difference.
    const std::uint64_t after = testkit::peak_resident_bytes();
    EXPECT_LT(after > before ? after - before : 0, kFlat);
  }
}

// The length goes out before the bytes: a file cut short meanwhile ends a whole-file body
// where it ends, and leaves zeros at the end of a range, as a failed read does.
TEST_F(LocalfileScheme, AFileCutShortDuringTheAnswer) {
  const std::string r = thousand_bytes();
  auto whole_file = handle_localfile_request(t_.app(), [] {
    SchemeRequest request;
    request.uri = "localfile://localhost/r.bin";
    return request;
  }());
  auto range = handle_localfile_request(t_.app(), [] {
    SchemeRequest request;
    request.uri = "localfile://localhost/r.bin";
    request.headers = {{"Range", "bytes=100-899"}};
    return request;
  }());
  // Both bodies exist before the file is cut, with their lengths already settled at 1000 and 800
  // bytes.
  ASSERT_TRUE(whole_file.file && range.file);
  fs::resize_file(root_ / "r.bin", 500);
  EXPECT_EQ(drain(*whole_file.file).bytes, r.substr(0, 500));
  // Of the 800 bytes promised for 100 to 899, only 100 to 499 still exist, so 400 real bytes are
  // followed by 400 zeros.
  EXPECT_EQ(drain(*range.file).bytes, r.substr(100, 400) + std::string(400, '\0'));
}

TEST_F(LocalfileScheme, RefusesTheDatabasesLikeAMissingFile) {
  testkit::plant_reserved_files(root_);
  // The target is relative and so resolves next to the link. The link's own name gives nothing
  // away, so the refusal has to look at what it leads to.
  fs::create_symlink("vorda_data.db", root_ / "db-link");
  std::vector<std::string> paths = testkit::reserved_spellings();
  // These add an encoded slash after a dot, the link, and a detour through another folder to the
  // file ending in -wal.
  paths.insert(paths.end(), {".%2Fvorda_data.db", "db-link", "map-tiles/..%2Fvorda_data.db-wal"});
  for (const auto& path : paths) {
    for (const char* method : {"GET", "HEAD"}) {
      auto answer = get("localfile://localhost/" + path, {}, method);
      EXPECT_EQ(answer.status, 404) << method << " " << path;
      // The expected text comes from the same decoding as the request path, so a refusal reads
      // exactly like the answer for a missing file.
      EXPECT_EQ(answer.body, "File not found: " + localfile_request_path("localfile://" + path));
    }
  }
}

// Files stay open between requests; whatever happens to a file after one answer, the next
// answer is the one a fresh open would give.
TEST_F(LocalfileScheme, AnswersAFileAsItIsNowAfterItChanged) {
  const std::string r = thousand_bytes();
  // The outside folder holds a file of the same name, so following the swapped-in folder link
  // would give "outside" instead of a 404.
  write_file(outside_.path() / "tiles/k.bin", "outside");
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> change;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](const fs::path&) {}, 200, "old content"},
      {"replaced by rename",
       [](const fs::path& file) {
         // Renaming over the old name puts a different file there, while a descriptor opened
         // earlier still leads to the old content.
         write_file(file.string() + ".tmp", "new");
         fs::rename(file.string() + ".tmp", file);
       },
       200, "new"},
      {"rewritten in place, longer",
       [](const fs::path& file) { write_file(file, "new and longer content"); }, 200,
       "new and longer content"},
      // Likely within the same tick of the change time: the file is still read as it is now.
      {"rewritten in place, same length",
       [](const fs::path& file) { write_file(file, "NEW CONTENT"); }, 200, "NEW CONTENT"},
      {"cut short in place", [](const fs::path& file) { fs::resize_file(file, 3); }, 200, "old"},
      {"deleted", [](const fs::path& file) { fs::remove(file); }, 404,
       "File not found: tiles/k.bin"},
      {"renamed away", [](const fs::path& file) { fs::rename(file, file.string() + ".old"); }, 404,
       "File not found: tiles/k.bin"},
      {"a link out swapped in",
       [this](const fs::path& file) {
         fs::remove(file);
         fs::create_symlink(outside_.path() / "secret.txt", file);
       },
       404, "File not found: tiles/k.bin"},
      {"a link inside swapped in",
       [this](const fs::path& file) {
         fs::remove(file);
         fs::create_symlink(root_ / "r.bin", file);
       },
       200, r},
      {"its folder swapped for a link out",
       [this](const fs::path& file) {
         fs::rename(file.parent_path(), root_ / "tiles.old");
         fs::create_directory_symlink(outside_.path() / "tiles", file.parent_path());
       },
       404, "File not found: tiles/k.bin"},
      {"made anew after a delete",
       [](const fs::path& file) {
         // The new file may be given the inode number of the deleted one, so the number alone
         // would not prove that it is the same file.
         fs::remove(file);
         write_file(file, "remade");
       },
       200, "remade"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // After the folder link case this name is itself a link; remove_all deletes the link and
    // leaves the outside folder alone.
    fs::remove_all(root_ / "tiles");
    fs::remove_all(root_ / "tiles.old");
    const fs::path file = root_ / "tiles/k.bin";
    write_file(file, "old content");
    // Besides checking the content, this first request leaves the file open for the later one to
    // find.
    ASSERT_EQ(get("localfile://localhost/tiles/k.bin").body, "old content");
    // An answer still being read keeps its own file whatever comes next.
    auto held = handle_localfile_request(t_.app(), [] {
      SchemeRequest request;
      request.uri = "localfile://localhost/tiles/k.bin";
      request.headers = {{"Range", "bytes=0-2"}};
      return request;
    }());
    c.change(file);
    auto answer = get("localfile://localhost/tiles/k.bin");
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    if (c.status == 200) {
      // The length must belong to the current content, not to the size seen when the file was
      // first opened.
      EXPECT_EQ(answer.headers, whole(c.body.size()));
    }
    ASSERT_TRUE(held.file);
    // Only the length is compared, because a rewrite in place may change the bytes under the open
    // file. Deleting or renaming it leaves the held body readable.
    EXPECT_EQ(drain(*held.file).bytes.size(), 3u);
  }
}

// Both ways of checking a kept file see every change on the way to it, a folder on the way
// replaced by another included.
TEST_F(LocalfileScheme, KeptFilesAreCheckedByWatchAndByStat) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> change;
    std::optional<std::string> now;  // nothing: no file to serve
  };
  const std::vector<Case> cases = {
      {"unchanged", [](const fs::path&) {}, "old content"},
      {"replaced by rename",
       [](const fs::path& file) {
         write_file(file.string() + ".tmp", "new");
         fs::rename(file.string() + ".tmp", file);
       },
       "new"},
      {"rewritten in place, longer",
       [](const fs::path& file) { write_file(file, "new and longer content"); },
       "new and longer content"},
      {"deleted", [](const fs::path& file) { fs::remove(file); }, std::nullopt},
      {"a link inside swapped in",
       [this](const fs::path& file) {
         fs::remove(file);
         fs::create_symlink(root_ / "r.bin", file);
       },
       thousand_bytes()},
      {"its folder replaced by another with the same name in it",
       [this](const fs::path& file) {
         // Here k.bin itself is never touched, only the folder above it is exchanged, so a check
         // of the open file alone would find nothing changed.
         write_file(root_ / "other/k.bin", "other folder");
         fs::rename(file.parent_path(), root_ / "tiles.old");
         fs::rename(root_ / "other", file.parent_path());
       },
       "other folder"},
      {"a file moved into its folder under another name",
       [this](const fs::path& file) {
         // A change in the watched folder that does not concern the file must not alter what is
         // served.
         write_file(root_ / "side.bin", "side");
         fs::rename(root_ / "side.bin", file.parent_path() / "side.bin");
       },
       "old content"},
  };
  auto content = [](const std::optional<LocalFile>& file) -> std::optional<std::string> {
    if (!file) return std::nullopt;
    std::string bytes(file->size, '\0');
    // A failed read gives -1, which becomes an empty text, and a short read trims the buffer.
    // Reading at an explicit offset leaves the descriptor's position alone, so a kept file can be
    // read again and again.
    bytes.resize(static_cast<std::size_t>(
        std::max<ssize_t>(0, ::pread(file->fd->get(), bytes.data(), bytes.size(), 0))));
    return bytes;
  };
  for (auto recheck : {LocalfileRoot::Recheck::watch_or_stat, LocalfileRoot::Recheck::stat}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) +
                   (recheck == LocalfileRoot::Recheck::stat ? " (by stat)" : " (by watch)"));
      fs::remove_all(root_ / "tiles");
      fs::remove_all(root_ / "tiles.old");
      const fs::path file = root_ / "tiles/k.bin";
      write_file(file, "old content");
      // A new root for each case, so that no file kept by an earlier one can influence it.
      auto kept = std::make_shared<LocalfileRoot>(root_, paths::open_root(root_),
                                                  t_.app().runtime().io(), recheck);
      ASSERT_EQ(content(kept->open("tiles/k.bin")), "old content");
      ASSERT_EQ(content(kept->open("tiles/k.bin")), "old content");  // served as kept
      c.change(file);
      EXPECT_EQ(content(kept->open("tiles/k.bin")), c.now);
    }
  }
}

// A data root removed and made anew at its place: its files are the new ones.
TEST_F(LocalfileScheme, AnswersTheFilesOfARootMadeAnew) {
  // Makes the application open the root before it is removed, so that what it holds is out of date
  // afterwards.
  ASSERT_EQ(get("localfile://localhost/r.bin").status, 200);
  fs::remove_all(root_);
  write_file(root_ / "r.bin", "remade");
  EXPECT_EQ(get("localfile://localhost/r.bin").body, "remade");
  // This file existed only in the removed root.
  EXPECT_EQ(get("localfile://localhost/map-tiles/a%20b.pmtiles").status, 404);
}

std::size_t open_descriptors() {
  // The iterator's own descriptor is listed too; every count includes it, so it cancels out when
  // counts are compared.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// Only a few files stay open, and none for long: a deleted archive gives its room back soon.
TEST_F(LocalfileScheme, KeepsFewFilesOpenAndClosesThemWhenUnused) {
  for (int i = 0; i < 40; ++i) write_file(root_ / "many" / (std::to_string(i) + ".bin"), "x");
  // The first request opens the root and starts the runtime's timers: counted from there on,
  // with its own file taken away.
  ASSERT_EQ(get("localfile://localhost/many/0.bin").body, "x");
  // The one taken off is 0.bin, which the request above has left open.
  const std::size_t before = open_descriptors() - 1;
  // The second round asks for every file again after 39 others, so both newly opened and reopened
  // files have to keep within the limit.
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 40; ++i)
      ASSERT_EQ(get("localfile://localhost/many/" + std::to_string(i) + ".bin").body, "x");
  EXPECT_LE(open_descriptors(), before + LocalfileRoot::kKeptFiles);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Closing happens some time after the last use, so the count is polled instead of read once; if
  // the time runs out, the comparison below fails.
  while (open_descriptors() > before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(open_descriptors(), before);
}

// Requests from several threads at once, while one file is replaced again and again, each get
// one whole version of it.
TEST_F(LocalfileScheme, ServesWholeVersionsToRequestsFromManyThreads) {
  write_file(root_ / "v.bin", "version-0");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 1; !stop; ++i) {
      // The remainder keeps the number to one digit, so every version is 9 bytes long, and the
      // rename swaps it in as a whole, never half written.
      write_file(root_ / "v.tmp", "version-" + std::to_string(i % 10));
      fs::rename(root_ / "v.tmp", root_ / "v.bin");
    }
  });
  std::vector<std::thread> readers;
  // Threads only count their failures, and the main thread checks the sum after the joins.
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        for (const char* name : {"v.bin", "r.bin", "map-tiles/a%20b.pmtiles"}) {
          SchemeRequest request;
          request.uri = std::string("localfile://localhost/") + name;
          auto answer = handle_localfile_request(t_.app(), request);
          std::string body = answer.file ? drain(*answer.file).bytes : "";
          // For the two files that do not change, the status alone decides; the body is examined
          // only for v.bin, the one name starting with v.
          bool ok = answer.status == 200 &&
                    (name[0] != 'v' || (body.size() == 9 && body.starts_with("version-")));
          if (!ok) ++bad;
        }
      }
    });
  }
  // The readers are joined before the writer is told to stop, so replacement goes on during all
  // their requests. The writer must be joined too, as it refers to locals of this test.
  for (auto& r : readers) r.join();
  stop = true;
  writer.join();
  EXPECT_EQ(bad, 0);
}

TEST(LocalfileSchemeUnset, AnswersPreflightsAnd503WhileTheRootIsUnset) {
  // No data root is set on this application, unlike in the fixture.
  testkit::TestApp t;
  SchemeRequest request;
  request.uri = "localfile://localhost/map-tiles/a.pmtiles";
  for (const char* method : {"GET", "HEAD"}) {
    request.method = method;
    auto answer = handle_localfile_request(t.app(), request);
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.headers, kOrigin);
    EXPECT_EQ(answer.body, "Data directory initializing");
    EXPECT_EQ(answer.body.size(), 27u);
  }
  request.method = "OPTIONS";
  auto answer = handle_localfile_request(t.app(), request);
  // A preflight needs no file, so it succeeds even before the root is known.
  EXPECT_EQ(answer.status, 204);
  EXPECT_EQ(answer.headers, kPreflight);
}

TEST(LocalfileRequestPath, DecodesAndReplacesInvalidUtf8) {
  // "%2F" becomes a slash, while "%zz" has no hex digits and "%4" lacks one, so both stay as
  // written.
  EXPECT_EQ(localfile_request_path("localfile://localhost/a%2Fb%zz%4"), "a/b%zz%4");
  // The byte FF cannot occur in UTF-8 and is replaced by U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(localfile_request_path("localfile://localhost/%FFx"), "\xEF\xBF\xBDx");
  // The host is only taken off when a slash follows it; otherwise it is the start of a name.
  EXPECT_EQ(localfile_request_path("localfile://localhostfile"), "localhostfile");
  // A percent sign that starts no valid escape is kept and scanning goes on right after it: in
  // "%%41" the first sign stays and "%41" still becomes A. Hex digits count in either case.
  const std::pair<const char*, const char*> escapes[] = {
      {"", ""},         {"%", "%"},           {"%4", "%4"},   {"%41", "A"},   {"a%41%42b", "aABb"},
      {"%%41", "%A"},   {"%g1%4G", "%g1%4G"}, {"x%2", "x%2"}, {"%41%", "A%"}, {"plain", "plain"},
      {"%7e%7E", "~~"},
  };
  for (const auto& [text, decoded] : escapes)
    EXPECT_EQ(localfile_request_path(std::string("localfile://localhost/") + text), decoded)
        << text;
}

}  // namespace
}  // namespace vorda::startup
