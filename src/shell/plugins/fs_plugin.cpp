#include "shell/plugins/fs_plugin.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "shell/plugins/fs_files.h"
#include "support/files.h"
#include "support/staging.h"

namespace vorda::shell::plugins {
namespace {

namespace fs = std::filesystem;

// A page names no set-uid, set-gid or sticky bit.
constexpr mode_t kModeMask = 0777;

const std::string kNull = "null";

struct Files {
  const SetOnce<FsScope>& scope;
  ResourceTable& resources;
};

// The path of a call and its options, resolved against the scope, with the folder it was judged
// inside ("/" for a pattern without one).
struct Target {
  args::Args options;
  fs::path path;
  fs::path root;

  Result<beneath::Place> place(const char* what, bool parents = false,
                               mode_t folder_mode = 0777) const {
    return place_in_scope(root, path, what, parents, folder_mode);
  }
};

Result<Target> target(const OperationCall& c, const FsScope& scope, LastPart last, Access access) {
  auto options = c.args.object("options");
  auto resolved =
      scope.resolve(c.args.text("path"), options.optional_text("baseDir"), last, access);
  if (!resolved) return std::move(resolved).take_error();
  auto root = scope.judged_inside(*resolved).value_or(fs::path("/"));
  return Target{std::move(options), std::move(*resolved), std::move(root)};
}

mode_t mode_of(const args::Args& options, mode_t fallback) {
  return static_cast<mode_t>(options.optional_unsigned("mode").value_or(fallback)) & kModeMask;
}

// Whole-file writes: the new content takes the old one's place in one rename, so a reader never
// sees half a file and a failed write leaves the old one; with `append` it is added at the end.
Result<Reply> write_whole(const OperationCall& c, const FsScope& scope, std::string_view content) {
  const bool append = c.args.object("options").boolean_or("append", false);
  // Appending writes through to the file a link names; replacing puts a file in the link's place.
  VORDA_TRY(t, target(c, scope, append ? LastPart::follow : LastPart::as_is, Access::write));
  const bool create = t->options.boolean_or("create", true);
  const mode_t mode = mode_of(t->options, 0666);
  VORDA_TRY(at, t->place("write"));
  if (append) {
    VORDA_TRY(fd,
              open_regular_at(*at, t->path, O_WRONLY | O_APPEND | (create ? O_CREAT : 0), mode));
    if (auto s = files::write_all(fd->get(), content); !s)
      return err(fmt::format("failed to write {}: {}", t->path.string(), s.error()));
    if (auto s = fd->close(); !s)
      return err(fmt::format("failed to write {}: {}", t->path.string(), s.error()));
    return Reply(kNull);
  }
  struct stat info {};
  if (!create && !at->stat(info, false))
    return err(fmt::format("failed to write {}: {}", t->path.string(), files::errno_text(errno)));
  // A name the sweep of leftovers knows, should the process die before the rename.
  files::ReplaceOptions replace{.mode = mode, .temp_base = staging::replacing(at->name)};
  if (auto failure = files::replace_file_at(at->folder.get(), at->name, replace,
                                            [&](int fd) { return files::write_all(fd, content); }))
    return err(fmt::format("failed to write {}: {}", t->path.string(), failure->text));
  return Reply(kNull);
}

Result<Reply> read_dir(const fs::path& folder) {
  std::error_code ec;
  json::OrderedJson entries = json::OrderedJson::array();
  std::vector<fs::directory_entry> found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    found.push_back(*it);
  if (ec)
    return err(fmt::format("failed to read the folder {}: {}", folder.string(), ec.message()));
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& entry : found) {
    auto status = entry.symlink_status(ec);
    json::OrderedJson item;
    item["name"] = entry.path().filename().string();
    item["isDirectory"] = fs::is_directory(status);
    item["isFile"] = fs::is_regular_file(status);
    item["isSymlink"] = fs::is_symlink(status);
    entries.push_back(std::move(item));
  }
  return Reply(json::dump(entries));
}

// Nothing below the folder may be out of reach: one denied entry keeps the whole tree.
Status removable(const FsScope& scope, const fs::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  std::optional<fs::path> refused;
  auto walked =
      files::walk_tree(path, files::OnError::fail, [&](const fs::path& entry, const struct stat&) {
        if (!refused && !scope.allows(entry, Access::write)) refused = entry;
      });
  if (!walked) return err(fmt::format("failed to remove {}: {}", path.string(), walked.error()));
  if (refused) return err(fmt::format("forbidden path: {}", refused->string()));
  return {};
}

Result<Reply> remove(const OperationCall& c, const FsScope& scope) {
  VORDA_TRY(t, target(c, scope, LastPart::as_is, Access::write));
  const bool recursive = t->options.boolean_or("recursive", false);
  if (recursive)
    if (auto s = removable(scope, t->path); !s) return std::move(s).take_error();
  VORDA_TRY(at, t->place("remove"));
  struct stat info {};
  bool removed =
      recursive ? beneath::remove_tree(*at)
                : at->stat(info, false) && at->remove(S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0);
  if (!removed)
    return err(fmt::format("failed to remove {}: {}", t->path.string(), files::errno_text(errno)));
  return Reply(kNull);
}

// open(2) flags from the options: read alone by default.
std::pair<int, Access> open_flags(const args::Args& options) {
  auto set = [&](const char* key) { return options.boolean_or(key, false); };
  const bool read = set("read"), write = set("write"), append = set("append"),
             truncate = set("truncate"), create = set("create"), create_new = set("createNew");
  bool writes = write || append || truncate || create || create_new;
  int flags = writes ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (append) flags |= O_APPEND;
  if (truncate) flags |= O_TRUNC;
  if (create || create_new) flags |= O_CREAT;
  if (create_new) flags |= O_EXCL;
  return std::pair{flags, writes ? Access::write : Access::read};
}

Result<Reply> open(Files& files, const FsScope& scope, OperationCall& c) {
  auto [flags, access] = open_flags(c.args.object("options"));
  VORDA_TRY(t, target(c, scope, LastPart::follow, access));
  VORDA_TRY(at, t->place("open"));
  VORDA_TRY(fd, open_regular_at(*at, t->path, flags, mode_of(t->options, 0666)));
  return Reply(
      std::to_string(files.resources.add(c.call.page, std::make_shared<OpenFile>(std::move(*fd)))));
}

Result<Reply> write(Files& files, OperationCall& c) {
  auto data = take_content(c, "data");
  VORDA_TRY(file, page_resource<OpenFile>(files.resources, c));
  const std::string_view bytes = data ? std::string_view(*data) : std::string_view();
  if (auto s = (*file)->write(bytes); !s) return std::move(s).take_error();
  return Reply(std::to_string(bytes.size()));
}

Result<Reply> read_text_file_lines_next(Files& files, OperationCall& c) {
  VORDA_TRY(reader, page_resource<LineReader>(files.resources, c));
  VORDA_TRY(line, (*reader)->next());
  if (!*line) {
    // The last line has been read: the reader's file is closed now, not when the page goes.
    files.resources.take<LineReader>(c.call.page,
                                     static_cast<ResourceId>(c.args.unsigned_integer("rid")));
    return Reply(kNull);
  }
  return Reply(json::dump(json::Json(std::move(**line))));
}

// The file as the answer, read a piece at a time as it goes out: the core never holds it whole.
// Its length is what the file holds now; a file cut short meanwhile ends the answer early.
Result<Reply> file_answer(const fs::path& path) {
  VORDA_TRY(fd, open_regular(path, O_RDONLY, 0));
  struct stat info {};
  if (fstat(fd->get(), &info) != 0)
    return err(fmt::format("failed to read {}: {}", path.string(), files::errno_text(errno)));
  auto shared = std::make_shared<const files::UniqueFd>(std::move(*fd));
  return Reply(std::make_shared<FileBody>(
      std::move(shared), 0, static_cast<std::uint64_t>(info.st_size), FileBody::ShortFile::Ends));
}

using ScopedBody = Result<Reply> (*)(Files& files, const FsScope& scope, OperationCall& c);

// Calls arrive only once the context, and with it the scope, is in place.
template <ScopedBody kBody>
Result<Reply> in_scope(Files& files, OperationCall& c) {
  const FsScope* scope = files.scope.get();
  if (!scope) return err("the file-system scope is not ready");
  return kBody(files, *scope, c);
}

Result<Reply> exists(Files&, const FsScope& scope, OperationCall& c) {
  VORDA_TRY(t, target(c, scope, LastPart::follow, Access::read));
  struct stat info {};
  return Reply(lstat(t->path.c_str(), &info) == 0 ? "true" : "false");
}

Result<Reply> mkdir(Files&, const FsScope& scope, OperationCall& c) {
  VORDA_TRY(t, target(c, scope, LastPart::as_is, Access::write));
  const bool recursive = t->options.boolean_or("recursive", false);
  const mode_t mode = mode_of(t->options, 0777);
  VORDA_TRY(at, t->place("create the folder", recursive, mode));
  if (auto made = make_folder(*at, t->path, recursive, mode); !made)
    return std::move(made).take_error();
  return Reply(kNull);
}

Result<Reply> read_dir(Files&, const FsScope& scope, OperationCall& c) {
  VORDA_TRY(t, target(c, scope, LastPart::follow, Access::read));
  return read_dir(t->path);
}

Result<Reply> read_file(Files&, const FsScope& scope, OperationCall& c) {
  VORDA_TRY(t, target(c, scope, LastPart::follow, Access::read));
  return file_answer(t->path);
}

Result<Reply> read_text_file(Files&, const FsScope& scope, OperationCall& c) {
  VORDA_TRY(t, target(c, scope, LastPart::follow, Access::read));
  VORDA_TRY(content, read_regular(t->path));
  return Reply(json::dump(json::Json(std::move(*content))));
}

Result<Reply> read_text_file_lines(Files& files, const FsScope& scope, OperationCall& c) {
  VORDA_TRY(t, target(c, scope, LastPart::follow, Access::read));
  VORDA_TRY(fd, open_regular(t->path, O_RDONLY, 0));
  return Reply(std::to_string(
      files.resources.add(c.call.page, std::make_shared<LineReader>(std::move(*fd)))));
}

Result<Reply> remove(Files&, const FsScope& scope, OperationCall& c) { return remove(c, scope); }

Result<Reply> write_file(Files&, const FsScope& scope, OperationCall& c) {
  return write_whole(c, scope, take_content(c, "data").value_or(std::string()));
}

using namespace shorthand;

const FieldSpec kPath = text("path");
const FieldSpec kBaseDir = optional_text("baseDir");
const FieldSpec kMode = optional_count("mode", 0xFFFFFFFFu);
// Each operation reads only the options it knows: an option it has no use for is not judged.
const RecordSpec kReading{"options", {kBaseDir}};
const RecordSpec kFolderMaking{"options", {kBaseDir, optional_flag("recursive"), kMode}};
const RecordSpec kRemoving{"options", {kBaseDir, optional_flag("recursive")}};
const RecordSpec kOpening{"options",
                          {optional_flag("read"), optional_flag("write"), optional_flag("append"),
                           optional_flag("truncate"), optional_flag("create"),
                           optional_flag("createNew"), kBaseDir, kMode}};
const RecordSpec kWriting{"options",
                          {optional_flag("append"), kBaseDir, optional_flag("create"), kMode}};
const std::vector<FieldSpec> kRead = {options("options", kReading), kPath};
const FieldSpec kData = optional_bytes("data");

// Every operation runs on the blocking pool: each waits on the disk.
const OperationRow<Files> kRows[] = {
    {"exists", kRead, kPool, in_scope<exists>},
    {"mkdir", {options("options", kFolderMaking), kPath}, kPool, in_scope<mkdir>},
    {"open", {options("options", kOpening), kPath}, kPool, in_scope<open>},
    {"read_dir", kRead, kPool, in_scope<read_dir>},
    {"read_file", kRead, kPool, in_scope<read_file>},
    {"read_text_file", kRead, kPool, in_scope<read_text_file>},
    {"read_text_file_lines", kRead, kPool, in_scope<read_text_file_lines>},
    {"read_text_file_lines_next", {resource_id()}, kPool, read_text_file_lines_next},
    {"remove", {options("options", kRemoving), kPath}, kPool, in_scope<remove>},
    {"write", {resource_id(), kData}, kPool, write},
    {"write_file",
     {bytes("data"), options("options", kWriting), kPath},
     kPool,
     in_scope<write_file>},
    {"write_text_file",
     {bytes("data"), options("options", kWriting), kPath},
     kPool,
     in_scope<write_file>},
};

}  // namespace

PluginOperations fs_operations(const SetOnce<FsScope>& scope, Runtime& runtime,
                               ResourceTable& resources) {
  return operations_of(std::make_shared<Files>(Files{scope, resources}), kRows, &runtime);
}

}  // namespace vorda::shell::plugins
