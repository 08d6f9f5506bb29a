#include "downloads/region_catalogue.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <stdexcept>

#include "support/http_client.h"
#include "support/logging.h"

namespace vorda::downloads {

namespace {

using json::Json;
using json::OrderedJson;

enum class Kind { Text, U64, Info };
struct Field {
  const char* name;
  Kind kind;
  bool required;
};

constexpr std::array<Field, 4> kInfoFields{{{"url", Kind::Text, true},
                                            {"size_bytes", Kind::U64, true},
                                            {"checksum_sha256", Kind::Text, true},
                                            {"last_updated", Kind::Text, true}}};
constexpr std::array<Field, 6> kRegionFields{{{"region_id", Kind::Text, true},
                                              {"name", Kind::Text, true},
                                              {"description", Kind::Text, true},
                                              {"routing_tiles", Kind::Info, false},
                                              {"address_data", Kind::Info, false},
                                              {"map_tiles", Kind::Info, false}}};

struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

OrderedJson read_record(const Json& value, const Field* fields, std::size_t count,
                        const char* what);

OrderedJson read_value(const Json& value, const Field& field) {
  switch (field.kind) {
    case Kind::Text:
      if (!value.is_string())
        throw ParseError(fmt::format("invalid type for `{}`: expected a string", field.name));
      return value.get<std::string>();
    case Kind::U64:
      if (!value.is_number_unsigned())
        throw ParseError(
            fmt::format("invalid type for `{}`: expected an unsigned integer", field.name));
      return value.get<std::uint64_t>();
    case Kind::Info:
      if (value.is_null()) return nullptr;
      return read_record(value, kInfoFields.data(), kInfoFields.size(), "DownloadInfo");
  }
  return nullptr;
}

OrderedJson read_record(const Json& value, const Field* fields, std::size_t count,
                        const char* what) {
  OrderedJson out = OrderedJson::object();
  if (value.is_array()) {
    if (value.size() != count)
      throw ParseError(fmt::format("invalid length {}, expected struct {} with {} elements",
                                   value.size(), what, count));
    for (std::size_t i = 0; i < count; ++i) out[fields[i].name] = read_value(value[i], fields[i]);
    return out;
  }
  if (!value.is_object()) throw ParseError(fmt::format("invalid type: expected struct {}", what));
  for (std::size_t i = 0; i < count; ++i) {
    auto it = value.find(fields[i].name);
    if (it == value.end()) {
      if (fields[i].required) throw ParseError(fmt::format("missing field `{}`", fields[i].name));
      out[fields[i].name] = nullptr;
      continue;
    }
    out[fields[i].name] = read_value(*it, fields[i]);
  }
  return out;
}

std::string_view reason_phrase(long status) {
  struct Phrase {
    long code;
    std::string_view text;
  };
  static constexpr Phrase kPhrases[] = {{200, "OK"},
                                        {201, "Created"},
                                        {202, "Accepted"},
                                        {204, "No Content"},
                                        {300, "Multiple Choices"},
                                        {301, "Moved Permanently"},
                                        {302, "Found"},
                                        {304, "Not Modified"},
                                        {307, "Temporary Redirect"},
                                        {308, "Permanent Redirect"},
                                        {400, "Bad Request"},
                                        {401, "Unauthorized"},
                                        {403, "Forbidden"},
                                        {404, "Not Found"},
                                        {405, "Method Not Allowed"},
                                        {408, "Request Timeout"},
                                        {409, "Conflict"},
                                        {410, "Gone"},
                                        {418, "I'm a teapot"},
                                        {429, "Too Many Requests"},
                                        {500, "Internal Server Error"},
                                        {501, "Not Implemented"},
                                        {502, "Bad Gateway"},
                                        {503, "Service Unavailable"},
                                        {504, "Gateway Timeout"}};
  for (const auto& p : kPhrases)
    if (p.code == status) return p.text;
  return "<unknown status code>";
}

}  // namespace

Result<OrderedJson> parse_catalogue(std::string_view body) {
  auto parsed = json::parse(body, {.refuse_duplicate_keys = true});
  if (!parsed) return std::move(parsed).take_error();
  if (!parsed->is_array()) return err("invalid type: expected a sequence");
  OrderedJson out = OrderedJson::array();
  try {
    for (const auto& record : *parsed)
      out.push_back(
          read_record(record, kRegionFields.data(), kRegionFields.size(), "AvailableDownload"));
  } catch (const ParseError& e) {
    return err(e.what());
  }
  return out;
}

Result<OrderedJson> get_available_downloads(shell::App& app) {
  log::get("downloads")->info("Fetching available downloads from server");
  http::Request request;
  request.url = app.settings().api_base + kCataloguePath;
  request.timeout = std::chrono::seconds(30);
  auto response = http::perform(request);
  if (!response) return err(fmt::format("Failed to fetch downloads list: {}", response.error()));
  if (response->status < 200 || response->status > 299)
    return err(fmt::format("Server returned error: {} {}", response->status,
                           reason_phrase(response->status)));
  auto records = parse_catalogue(response->body);
  if (!records) return err(fmt::format("Failed to parse downloads list: {}", records.error()));
  return records;
}

}  // namespace vorda::downloads
