/*
 * Fetches the list of region packages over HTTP and returns it as ordered JSON.
 * get_available_downloads streams the body into a string while callbacks note the status and any
 * overrun in local variables, which it reads once the stream has returned. The body then goes to
 * parse_catalogue, which checks it against the record specs and rewrites each record through
 * in_field_order. A failure at any stage gives one error text, not a partial list.
 */
#include "downloads/region_catalogue.h"

#include <fmt/format.h>

#include <chrono>
#include <span>
#include <string>

#include "commands/command.h"
#include "support/http_client.h"
#include "support/http_status.h"
#include "support/logging.h"

namespace vorda::downloads {

namespace {

using json::Json;
using json::OrderedJson;

// Read by the dispatcher's record reader, so a bad catalogue is described as a bad argument
// record would be.
const commands::RecordSpec kDownloadInfo{"DownloadInfo",
                                         {{"url", commands::Type::Text},
                                          {"size_bytes", commands::Type::U64},
                                          {"checksum_sha256", commands::Type::Text},
                                          {"last_updated", commands::Type::Text}}};
// The three package fields share one nested spec; in_field_order passes a null in one of them
// through as null instead of descending into it.
const commands::RecordSpec kAvailableDownload{
    "AvailableDownload",
    {{"region_id", commands::Type::Text},
     {"name", commands::Type::Text},
     {"description", commands::Type::Text},
     {"routing_tiles", commands::Type::Record, true, &kDownloadInfo},
     {"address_data", commands::Type::Record, true, &kDownloadInfo},
     {"map_tiles", commands::Type::Record, true, &kDownloadInfo}}};
const commands::FieldSpec kCatalogue{"", commands::Type::RecordList, false, &kAvailableDownload};

// The reader gives records keyed in name order; the answer lists fields in the records' order.
OrderedJson in_field_order(const Json& record, const commands::RecordSpec& spec) {
  OrderedJson out = OrderedJson::object();
  for (const auto& field : spec.fields) {
    // The walk follows the spec, not the record, so a key the spec does not name never reaches the
    // answer.
    const Json& value = record.at(std::string(field.key));
    out[std::string(field.key)] = field.record && !value.is_null()
                                      ? in_field_order(value, *field.record)
                                      : OrderedJson(value);
  }
  return out;
}

}  // namespace

Result<OrderedJson> parse_catalogue(std::string_view body) {
  auto parsed = json::parse(body, {.refuse_duplicate_keys = true});
  if (!parsed) return std::move(parsed).take_error();
  auto records = commands::read_value(*parsed, kCatalogue);
  if (!records) return std::move(records).take_error();
  // Made an array up front, so a catalogue with no records is answered as an empty list and not as
  // null.
  OrderedJson out = OrderedJson::array();
  for (const auto& record : *records) out.push_back(in_field_order(record, kAvailableDownload));
  return out;
}

Result<OrderedJson> get_available_downloads(shell::App& app) {
  log::get("downloads")->info("Fetching available downloads from server");
  http::Request request;
  request.url = app.settings().api_base + kCataloguePath;
  // Applied before the timeout and body limit are set, so the values given here win over the
  // general download settings.
  request.apply(app.settings().downloads);
  request.timeout = std::chrono::seconds(30);
  // The body is held whole to be parsed, so it has a bound far above any real catalogue.
  request.max_body_bytes = kCatalogueBodyLimit;
  bool too_large = false;
  // An overrun and a broken connection both come back as a stream error; this flag is what tells
  // them apart afterwards. The limit of 16 << 20 is 16777216 bytes.
  request.too_large_text = [&too_large](const http::TooLarge& cut) {
    too_large = true;
    return fmt::format("the body exceeds {} bytes", cut.cap);
  };
  std::string body;
  long status = 0;
  http::StreamHandlers handlers;
  handlers.on_head = [&](long s, std::optional<std::uint64_t>) {
    status = s;
    return s >= 200 && s <= 299;  // an error's page is not read
  };
  handlers.on_data = [&](std::span<const char> chunk) {
    body.append(chunk.data(), chunk.size());
    return true;
  };
  auto streamed = [&] {
    shell::Runtime::Waiting waiting(app.runtime());
    return http::stream(request, handlers);
  }();
  // Tested before the stream's own result, because on_head declines such a response and the status
  // says more than the aborted stream. A 404 is reported here; a status still at 0 means no head
  // arrived, and the fetch error below covers it.
  if (status != 0 && (status < 200 || status > 299))
    return err(fmt::format("Server returned error: {} {}", status, http::reason_phrase(status)));
  if (too_large) return err(fmt::format("Failed to parse downloads list: {}", streamed.error()));
  if (!streamed) return err(fmt::format("Failed to fetch downloads list: {}", streamed.error()));
  auto records = parse_catalogue(body);
  if (!records) return err(fmt::format("Failed to parse downloads list: {}", records.error()));
  return records;
}

}  // namespace vorda::downloads
