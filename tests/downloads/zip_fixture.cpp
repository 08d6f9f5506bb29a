/*
 * Builds zip files and small marked SQLite databases for the download tests. Each zip entry is
 * first written as an archive of its own, so that compression and encryption can differ between
 * entries, then cut into its local part and its directory record. make_zip joins the pieces,
 * corrects the offsets and writes a new end record. The database helpers work as a pair: one makes
 * a file's bytes with a marker in it, the other reads the marker back.
 */
#include "zip_fixture.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "support/sqlite.h"

namespace vorda::testkit {

namespace fs = std::filesystem;

namespace {

// Reads little-endian, from the highest byte down. Without the cast a byte of 0x80 or more could
// be sign-extended and overwrite the higher bits. The caller must make sure that four bytes are
// there.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}
void put_u32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
// Appends the low `size` bytes, lowest first: 0x0102 with size 2 gives 02 01. Higher bytes are
// dropped, so the value has to fit the field.
void append_le(std::string& out, std::uint32_t v, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// One entry written alone by libarchive, whose options hold for a whole archive: its local
// header with the data, and its central-directory record.
struct Piece {
  std::string local, central;
};
Piece single_entry_zip(const ZipEntry& e) {
  // libarchive writes into this fixed buffer, so it needs room for the data plus headers and
  // directory; 64 KiB is added for those.
  std::string out(e.data.size() + (1 << 16), '\0');
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_format_option(a, "zip", "compression", e.stored ? "store" : "deflate");
  if (e.encrypted) {
    archive_write_set_format_option(a, "zip", "encryption", "aes256");
    archive_write_set_passphrase(a, "secret");
  }
  if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, e.name.c_str());
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
  if (archive_write_header(a, entry) != ARCHIVE_OK ||
      archive_write_data(a, e.data.data(), e.data.size()) < 0)
    throw std::runtime_error(e.name + ": " + archive_error_string(a));
  archive_entry_free(entry);
  // Closing writes the directory and the end record, so `used` is final only after it and the
  // buffer is trimmed afterwards.
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  // The end record, without a comment: the directory's size at 12, its offset at 16.
  const std::size_t end_record = out.size() - 22;
  if (u32_at(out, end_record) != 0x06054b50) throw std::runtime_error("no end record");
  const std::uint32_t size = u32_at(out, end_record + 12), offset = u32_at(out, end_record + 16);
  return {out.substr(0, offset), out.substr(offset, size)};
}

}  // namespace

void make_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  fs::create_directories(path.parent_path());
  std::string body, directory;
  for (const auto& e : entries) {
    auto piece = single_entry_zip(e);
    // As written alone, each record points to offset 0. The right offset is the body's length
    // before this piece is added: after a first piece of 300 bytes, the second gets 300.
    put_u32(piece.central, 42, static_cast<std::uint32_t>(body.size()));  // its local header
    body += piece.local;
    directory += piece.central;
  }
  const auto count = static_cast<std::uint32_t>(entries.size());
  std::string end;
  append_le(end, 0x06054b50, 4);
  append_le(end, 0, 4);  // this disk, and the directory's
  // The count goes in twice, for this disk and for the whole archive, in two bytes each, so 65535
  // entries is the limit.
  append_le(end, count, 2);
  append_le(end, count, 2);
  append_le(end, static_cast<std::uint32_t>(directory.size()), 4);
  // The directory follows the body directly, so the body's length is also the directory's offset.
  append_le(end, static_cast<std::uint32_t>(body.size()), 4);
  append_le(end, 0, 2);  // no comment
  write_file(path, body + directory + end);
}

// The mark is placed in the SQL text as it is, so it must not contain a single quote. The inner
// scope closes the database before its file is read and removed.
std::string sqlite_db_bytes(const std::string& mark) {
  fs::path file = fs::temp_directory_path() /
                  ("vorda-fixture-" + std::to_string(std::random_device{}()) + ".db");
  {
    auto db = sqlite::Db::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db) throw std::runtime_error(db.error());
    auto s =
        db->exec("CREATE TABLE marker(text TEXT); INSERT INTO marker VALUES ('" + mark + "');");
    if (!s) throw std::runtime_error(s.error());
  }
  std::string bytes = read_file(file);
  fs::remove(file);
  return bytes;
}

// A file that cannot be opened, has no marker table or has no row gives "", so a test comparing
// marks fails with a plain mismatch. Opening read-only keeps a missing file from being created.
std::string sqlite_db_mark(const fs::path& path) {
  auto db = sqlite::Db::open(path, SQLITE_OPEN_READONLY);
  if (!db) return "";
  auto st = db->prepare("SELECT text FROM marker");
  if (!st) return "";
  auto row = st->step();
  if (!row || !*row) return "";
  return st->column_text(0);
}

}  // namespace vorda::testkit
