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

// The path of a call and its options, resolved against the scope, with the folder it was judged
// inside ("/" for a pattern without one).
struct Target {
  Args options;
  fs::path path;
  fs::path root;

  Result<beneath::Place> place(const char* what, bool parents = false,
                               mode_t folder_mode = 0777) const {
    return place_in_scope(root, path, what, parents, folder_mode);
  }
};

Result<Target> target(const Call& call, const FsScope& scope, LastPart last, Access access) {
  Args args(call);
  auto options = args.object("options");
  if (!options) return std::move(options).take_error();
  auto path = args.text("path");
  if (!path) return std::move(path).take_error();
  auto base_dir = options->optional_text("baseDir");
  if (!base_dir) return std::move(base_dir).take_error();
  auto resolved = scope.resolve(*path, *base_dir, last, access);
  if (!resolved) return std::move(resolved).take_error();
  auto root = scope.judged_inside(*resolved).value_or(fs::path("/"));
  return Target{std::move(*options), std::move(*resolved), std::move(root)};
}

Result<mode_t> mode_of(const Args& options, mode_t fallback) {
  auto mode = options.optional_count("mode", 0xFFFFFFFFu);
  if (!mode) return std::move(mode).take_error();
  return static_cast<mode_t>(mode->value_or(fallback)) & kModeMask;
}

Result<bool> flag(const Args& options, const char* key, bool fallback) {
  auto value = options.optional_flag(key);
  if (!value) return std::move(value).take_error();
  return value->value_or(fallback);
}

// Whole-file writes: the new content takes the old one's place in one rename, so a reader never
// sees half a file and a failed write leaves the old one; with `append` it is added at the end.
Result<Reply> write_whole(const Call& call, const FsScope& scope, std::string_view content) {
  Args options_probe(call);
  VORDA_TRY(options, options_probe.object("options"));
  VORDA_TRY(append, flag(*options, "append", false));
  // Appending writes through to the file a link names; replacing puts a file in the link's place.
  VORDA_TRY(t, target(call, scope, *append ? LastPart::follow : LastPart::as_is, Access::write));
  VORDA_TRY(create, flag(t->options, "create", true));
  VORDA_TRY(mode, mode_of(t->options, 0666));
  VORDA_TRY(at, t->place("write"));
  if (*append) {
    VORDA_TRY(fd,
              open_regular_at(*at, t->path, O_WRONLY | O_APPEND | (*create ? O_CREAT : 0), *mode));
    if (auto s = files::write_all(fd->get(), content); !s)
      return err(fmt::format("failed to write {}: {}", t->path.string(), s.error()));
    if (auto s = fd->close(); !s)
      return err(fmt::format("failed to write {}: {}", t->path.string(), s.error()));
    return Reply(kNull);
  }
  struct stat info {};
  if (!*create && !at->stat(info, false))
    return err(fmt::format("failed to write {}: {}", t->path.string(), files::errno_text(errno)));
  // A name the sweep of leftovers knows, should the process die before the rename.
  files::ReplaceOptions replace{.mode = *mode, .temp_base = staging::replacing(at->name)};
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

Result<Reply> remove(const Call& call, const FsScope& scope) {
  VORDA_TRY(t, target(call, scope, LastPart::as_is, Access::write));
  VORDA_TRY(recursive, flag(t->options, "recursive", false));
  if (*recursive)
    if (auto s = removable(scope, t->path); !s) return std::move(s).take_error();
  VORDA_TRY(at, t->place("remove"));
  struct stat info {};
  bool removed =
      *recursive ? beneath::remove_tree(*at)
                 : at->stat(info, false) && at->remove(S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0);
  if (!removed)
    return err(fmt::format("failed to remove {}: {}", t->path.string(), files::errno_text(errno)));
  return Reply(kNull);
}

// open(2) flags from the options: read alone by default.
Result<std::pair<int, Access>> open_flags(const Args& options) {
  struct Option {
    const char* key;
    bool fallback;
  };
  constexpr Option kKeys[] = {{"read", false},     {"write", false},  {"append", false},
                              {"truncate", false}, {"create", false}, {"createNew", false}};
  bool set[std::size(kKeys)] = {};
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    VORDA_TRY(value, flag(options, kKeys[i].key, kKeys[i].fallback));
    set[i] = *value;
  }
  auto [read, write, append, truncate, create, create_new] =
      std::tuple{set[0], set[1], set[2], set[3], set[4], set[5]};
  bool writes = write || append || truncate || create || create_new;
  int flags = writes ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (append) flags |= O_APPEND;
  if (truncate) flags |= O_TRUNC;
  if (create || create_new) flags |= O_CREAT;
  if (create_new) flags |= O_EXCL;
  return std::pair{flags, writes ? Access::write : Access::read};
}

Result<Reply> open(const Call& call, const FsScope& scope, ResourceTable& resources) {
  Args args(call);
  VORDA_TRY(options, args.object("options"));
  VORDA_TRY(flags, open_flags(*options));
  VORDA_TRY(t, target(call, scope, LastPart::follow, flags->second));
  VORDA_TRY(mode, mode_of(t->options, 0666));
  VORDA_TRY(at, t->place("open"));
  VORDA_TRY(fd, open_regular_at(*at, t->path, flags->first, *mode));
  return Reply(
      std::to_string(resources.add(call.page, std::make_shared<OpenFile>(std::move(*fd)))));
}

Result<Reply> write(Call& call, ResourceTable& resources) {
  Args args(call);
  VORDA_TRY(rid, resource_id(args));
  VORDA_TRY(data, take_content(call, "data"));
  auto file = resources.get<OpenFile>(call.page, *rid);
  if (!file) return unknown_resource(*rid);
  const std::string_view bytes = *data ? std::string_view(**data) : std::string_view();
  if (auto s = file->write(bytes); !s) return std::move(s).take_error();
  return Reply(std::to_string(bytes.size()));
}

Result<Reply> next_line(const Call& call, ResourceTable& resources) {
  Args args(call);
  VORDA_TRY(rid, resource_id(args));
  auto reader = resources.get<LineReader>(call.page, *rid);
  if (!reader) return unknown_resource(*rid);
  VORDA_TRY(line, reader->next());
  if (!*line) {
    // The last line has been read: the reader's file is closed now, not when the page goes.
    resources.take<LineReader>(call.page, *rid);
    return Reply(kNull);
  }
  return Reply(json::dump(json::Json(std::move(**line))));
}

Result<std::string> data_arg(Call& call) {
  VORDA_TRY(data, take_content(call, "data"));
  if (!*data)
    return Args(call).invalid("data",
                              fmt::format("command {} missing required key data", call.command));
  return std::move(**data);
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

}  // namespace

Operations fs_operations(const SetOnce<FsScope>& scope, Runtime& runtime,
                         ResourceTable& resources) {
  const SetOnce<FsScope>* cell = &scope;
  ResourceTable* table = &resources;
  // Calls arrive only once the context, and with it the scope, is in place.
  auto in_scope = [cell](auto body) {
    return [cell, body](Call& call) -> Result<Reply> {
      const FsScope* s = cell->get();
      if (!s) return err("the file-system scope is not ready");
      return body(call, *s);
    };
  };
  auto reading = [](const Call& call, const FsScope& s) {
    return target(call, s, LastPart::follow, Access::read);
  };
  Operations ops;
  ops["exists"] =
      off_main(runtime, in_scope([reading](const Call& call, const FsScope& s) -> Result<Reply> {
                 VORDA_TRY(t, reading(call, s));
                 struct stat info {};
                 return Reply(lstat(t->path.c_str(), &info) == 0 ? "true" : "false");
               }));
  ops["mkdir"] =
      off_main(runtime, in_scope([](const Call& call, const FsScope& s) -> Result<Reply> {
                 VORDA_TRY(t, target(call, s, LastPart::as_is, Access::write));
                 VORDA_TRY(recursive, flag(t->options, "recursive", false));
                 VORDA_TRY(mode, mode_of(t->options, 0777));
                 VORDA_TRY(at, t->place("create the folder", *recursive, *mode));
                 if (auto made = make_folder(*at, t->path, *recursive, *mode); !made)
                   return std::move(made).take_error();
                 return Reply(kNull);
               }));
  ops["open"] = off_main(runtime, in_scope([table](const Call& call, const FsScope& s) {
                           return open(call, s, *table);
                         }));
  ops["read_dir"] =
      off_main(runtime, in_scope([reading](const Call& call, const FsScope& s) -> Result<Reply> {
                 VORDA_TRY(t, reading(call, s));
                 return read_dir(t->path);
               }));
  ops["read_file"] =
      off_main(runtime, in_scope([reading](const Call& call, const FsScope& s) -> Result<Reply> {
                 VORDA_TRY(t, reading(call, s));
                 return file_answer(t->path);
               }));
  ops["read_text_file"] =
      off_main(runtime, in_scope([reading](const Call& call, const FsScope& s) -> Result<Reply> {
                 VORDA_TRY(t, reading(call, s));
                 VORDA_TRY(content, read_regular(t->path));
                 return Reply(json::dump(json::Json(std::move(*content))));
               }));
  ops["read_text_file_lines"] = off_main(
      runtime, in_scope([reading, table](const Call& call, const FsScope& s) -> Result<Reply> {
        VORDA_TRY(t, reading(call, s));
        VORDA_TRY(fd, open_regular(t->path, O_RDONLY, 0));
        return Reply(
            std::to_string(table->add(call.page, std::make_shared<LineReader>(std::move(*fd)))));
      }));
  ops["read_text_file_lines_next"] =
      off_main(runtime, [table](Call& call) { return next_line(call, *table); });
  ops["remove"] = off_main(
      runtime, in_scope([](const Call& call, const FsScope& s) { return remove(call, s); }));
  ops["write"] = off_main(runtime, [table](Call& call) { return write(call, *table); });
  for (const char* name : {"write_file", "write_text_file"}) {
    ops[name] = off_main(runtime, in_scope([](Call& call, const FsScope& s) -> Result<Reply> {
                           VORDA_TRY(data, data_arg(call));
                           return write_whole(call, s, *data);
                         }));
  }
  return ops;
}

}  // namespace vorda::shell::plugins
