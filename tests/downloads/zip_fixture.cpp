#include "zip_fixture.h"

#include <zip.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "support/sqlite.h"

namespace vorda::testkit {

namespace fs = std::filesystem;

void make_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  fs::create_directories(path.parent_path());
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) throw std::runtime_error("zip_open failed");
  for (const auto& e : entries) {
    zip_source_t* source = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
    zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error(zip_strerror(archive));
    auto i = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(archive, i, e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    if (e.encrypted && zip_file_set_encryption(archive, i, ZIP_EM_AES_256, "secret") != 0)
      throw std::runtime_error(zip_strerror(archive));
  }
  if (zip_close(archive) != 0) throw std::runtime_error(zip_strerror(archive));
}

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
