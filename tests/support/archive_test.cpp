// The extractor's policy over hostile tar and zip archives, skipping and refusing, and what a
// failure leaves in place.

#include "support/archives.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testkit/archive_cases.h"
#include "testkit/files.h"
#include "testkit/test_app.h"

namespace vorda::testkit {
namespace {

namespace fs = std::filesystem;
using archives::Container;
using archives::Unwanted;

// A destination beside a folder that nothing may reach.
struct Scene {
  // Creates both folders up front, because some tests plant links or files in the destination
  // before extracting.
  Scene() {
    fs::create_directories(dest);
    write_file(outside / "secret", "secret");
  }
  // Must stay the first member: the paths below are built from it, and members are initialised in
  // the order they are declared.
  TempDir dir;
  fs::path dest = dir.path() / "dest";
  fs::path outside = dir.path() / "outside";
  fs::path archive = dir.path() / "archive";
};

archives::Policy policy_for(Container container, Unwanted unwanted,
                            std::vector<std::string>* skipped = nullptr) {
  // Skipping keeps the links that stay inside, as region packages do; refusing keeps none, as the
  // update package does.
  const bool links = unwanted == Unwanted::skip;
  // The callback keeps the plain pointer, so the vector has to outlive the policy. With a null
  // pointer, reports are dropped.
  return {.container = container,
          .caps = kHostileCaps,
          .keep_symlinks = links,
          .keep_hard_links = links,
          .unwanted = unwanted,
          .on_skip = [skipped](const std::string& why) {
            if (skipped) skipped->push_back(why);
          }};
}

bool has_control_character(const std::string& text) {
  // Reading the bytes as unsigned matters: where char is signed, the bytes of a UTF-8 name would
  // be negative and count as below 0x20.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

TEST(ArchivePolicy, HostileArchivesAreTamedSkippedOrRefused) {
  // Held for the whole test because the permissions of newly created files depend on the process
  // umask.
  ScopedUmask022 umask;
  for (auto container : {Container::tar, Container::zip}) {
    for (const auto& c : hostile_cases()) {
      if (c.tar_only && container != Container::tar) continue;
      for (auto unwanted : {Unwanted::skip, Unwanted::refuse}) {
        SCOPED_TRACE(c.label + (container == Container::zip ? " (zip)" : " (tar)") +
                     (unwanted == Unwanted::skip ? " skipping" : " refusing"));
        // A new scene for each combination, so nothing left by one extraction can affect the
        // checks of the next.
        Scene scene;
        write_archive(scene.archive, container, hostile_entries(c, scene.outside));
        std::vector<std::string> skipped;
        auto failure =
            archives::extract(scene.archive, scene.dest, policy_for(container, unwanted, &skipped));
        // A case with a failure text but without fails_even_skipping succeeds when skipping and
        // fails when refusing. With no failure text it succeeds in both modes.
        const bool fails = c.fails_even_skipping || (unwanted == Unwanted::refuse && c.failure);
        ASSERT_EQ(failure.has_value(), fails) << (failure ? failure->text : "");
        if (failure) {
          EXPECT_EQ(failure->step, archives::Step::unpack);
          // The expected text is dereferenced here, so a case that fails even when skipping needs
          // a failure text as well.
          EXPECT_NE(failure->text.find(c.failure), std::string::npos) << failure->text;
          EXPECT_FALSE(has_control_character(failure->text)) << failure->text;
        }
        // One report per entry that is not kept, each fit for one log line.
        if (unwanted == Unwanted::skip && !c.fails_even_skipping && c.failure) {
          EXPECT_FALSE(skipped.empty());
        }
        for (const auto& why : skipped) EXPECT_FALSE(has_control_character(why)) << why;
        // Checked after failures too: the last argument says whether the extraction was expected
        // to succeed, and so what may be found in the destination.
        expect_hostile_case_left(c, scene.dest, scene.outside, !fails);
      }
    }
  }
}

TEST(ArchivePolicy, NothingIsWrittenThroughALinkAlreadyInTheDestination) {
  Scene scene;
  // The link is in place before the extraction starts. The first entry tries to write a file
  // through it, and the second tries to give the outside file a name inside the destination.
  fs::create_directory_symlink(scene.outside, scene.dest / "planted");
  write_archive(scene.archive, Container::tar,
                {{"planted/new.gph", ArchiveEntry::file, "x"},
                 {"second.gph", ArchiveEntry::hardlink, "planted/secret"}});
  // The library may refuse the first entry or replace the link by a folder; either way nothing
  // leaks, and no second name for the outside file appears inside.
  (void)archives::extract(scene.archive, scene.dest, policy_for(Container::tar, Unwanted::skip));
  EXPECT_FALSE(fs::exists(scene.outside / "new.gph"));
  // symlink_status looks at the name itself, so even a dangling link there would be noticed, which
  // a plain exists would miss.
  EXPECT_FALSE(fs::exists(fs::symlink_status(scene.dest / "second.gph")));
  // A count of 1 means the secret still has its original name and no other, wherever a second one
  // might have been made.
  EXPECT_EQ(fs::hard_link_count(scene.outside / "secret"), 1u);
}

// An archive cut off inside a file's data: the file it would have replaced stays whole.
TEST(ArchivePolicy, AFailedEntryLeavesTheFileItWouldReplace) {
  Scene scene;
  write_file(scene.dest / "0" / "a.gph", "good");
  // The second name resolves to 0/a.gph, the file already there. Its data is 204,800 bytes and
  // makes up nearly the whole archive, so cutting the bytes in half keeps b.gph complete and ends
  // inside a.gph.
  auto bytes = archive_bytes(Container::tar,
                             {{"0/b.gph", ArchiveEntry::file, "new"},
                              {"./0/../0/a.gph", ArchiveEntry::file, std::string(200 << 10, 'x')}});
  write_file(scene.archive, bytes.substr(0, bytes.size() / 2));
  auto failure =
      archives::extract(scene.archive, scene.dest, policy_for(Container::tar, Unwanted::skip));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->step, archives::Step::unpack);
  EXPECT_EQ(read_file(scene.dest / "0" / "a.gph"), "good");
  // Entries finished before the failure stay; the extraction is not rolled back as a whole.
  EXPECT_EQ(read_file(scene.dest / "0" / "b.gph"), "new");
  std::vector<std::string> left;
  // A listing of the folder would also show a partly written file under a temporary name, so
  // exactly a.gph and b.gph may be there.
  for (const auto& e : fs::directory_iterator(scene.dest / "0"))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left.size(), 2u) << "a staged file stayed behind";
}

TEST(ArchivePolicy, OpenAndDestinationFailuresAreToldApart) {
  Scene scene;
  // The archive is opened before the destination is made, so a missing archive leaves no empty
  // folder behind.
  auto missing = archives::extract(scene.dir.path() / "none.tar", scene.dir.path() / "never",
                                   policy_for(Container::tar, Unwanted::skip));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->step, archives::Step::open);
  EXPECT_FALSE(fs::exists(scene.dir.path() / "never"));

  write_archive(scene.archive, Container::tar, {{"f", ArchiveEntry::file, "x"}});
  write_file(scene.dir.path() / "plain", "x");
  // "plain" is a regular file, so no folder can be created below it and the destination step
  // fails, although the archive is good.
  auto blocked = archives::extract(scene.archive, scene.dir.path() / "plain" / "sub",
                                   policy_for(Container::tar, Unwanted::skip));
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->step, archives::Step::destination);

  // A plain tar reader takes no compressed tar.
  write_archive(scene.archive, Container::gzip_tar, {{"f", ArchiveEntry::file, "x"}});
  // The file opens without trouble; its content is what the reader rejects, so the failure belongs
  // to unpacking and not to opening.
  auto gz =
      archives::extract(scene.archive, scene.dest, policy_for(Container::tar, Unwanted::skip));
  ASSERT_TRUE(gz);
  EXPECT_EQ(gz->step, archives::Step::unpack);
}

TEST(ArchivePolicy, AWalkReportsPlainNamesOfKeptEntriesOnly) {
  Scene scene;
  write_archive(scene.archive, Container::tar,
                {{"./", ArchiveEntry::folder, "", 0755},
                 {"./0//./a.gph", ArchiveEntry::file, "abc"},
                 {"x/../0/b.gph", ArchiveEntry::file, "de"},
                 {"../c.gph", ArchiveEntry::file, "f"},
                 {"pipe", ArchiveEntry::fifo},
                 {"link", ArchiveEntry::symlink, "0"}});
  std::vector<std::string> seen;
  // The callback returns true each time, and the walk goes on to the last entry. Unwanted entries
  // do not make it fail here, because the policy skips them.
  auto failure = archives::walk(scene.archive, policy_for(Container::tar, Unwanted::skip),
                                [&](const archives::Entry& e) {
                                  seen.push_back(e.name + ":" + std::to_string(e.size));
                                  return true;
                                });
  EXPECT_FALSE(failure);
  // Names arrive with ".", ".." and doubled slashes resolved. The root folder, the entry that
  // climbs out and the pipe are not reported. The 0 after "link" is its size and not its target.
  EXPECT_EQ(seen, (std::vector<std::string>{"0/a.gph:3", "0/b.gph:2", "link:0"}));
}

}  // namespace
}  // namespace vorda::testkit
