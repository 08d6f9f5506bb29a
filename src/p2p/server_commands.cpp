/*
 * Starts and stops the sharing server, reports on it and issues pairing data; a command that needs
 * the shared record holds its lock while reading or changing it. server_port decides whether the
 * server counts as running, and it is set and cleared together with server_task. Pairing data can
 * be issued only after a start has succeeded, because it carries the bound port.
 */
#include "p2p/command_bodies.h"

#include <fmt/format.h>

#include "p2p/local_addresses.h"
#include "p2p/p2p_state.h"
#include "p2p/server.h"
#include "p2p/session_keys.h"
#include "support/logging.h"

namespace vorda::p2p {

using commands::Answer;
using commands::answer;
using commands::answer_null;
using commands::CommandContext;
using json::Json;
using json::OrderedJson;

namespace {

auto logger() { return log::get("p2p"); }

// The cast is unchecked: c.state must hold a P2PState.
std::shared_ptr<P2PState> state_of(CommandContext& c) {
  return std::static_pointer_cast<P2PState>(c.state);
}

std::optional<std::string> optional_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

// A replaced or removed task is aborted first: dropping its handle alone would not stop it.
void stop_running_server(P2PRecord& record) {
  // The move leaves server_task null, so a second call aborts nothing.
  if (auto task = std::move(record.server_task)) task->abort();
  record.server_port.reset();
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) text += ", ";
    text += log::debug_quoted(items[i]);
  }
  return text + "]";
}

// The error key is present in both cases, null on success.
OrderedJson start_result(bool success, std::uint16_t port,
                         const std::vector<std::string>& addresses,
                         std::optional<std::string> error) {
  OrderedJson result;
  result["success"] = success;
  result["port"] = port;
  result["addresses"] = addresses;
  result["error"] = error ? OrderedJson(*error) : OrderedJson(nullptr);
  return result;
}

}  // namespace

Answer start_p2p_server(CommandContext& c) {
  const Json& options = c.args.get("options");
  const std::uint16_t port = options["port"].is_null() ? 0 : options["port"].get<std::uint16_t>();
  auto state = state_of(c);
  auto record = state->record->acquire_blocking();
  // Comes before the new bind: abort() closes the old listener, so the same port can be taken
  // again. If the start then fails, the old server stays stopped and server_port stays empty.
  stop_running_server(*record);
  record->device_id = options["deviceId"].get<std::string>();
  record->device_name = options["deviceName"].get<std::string>();
  record->family_group_id = optional_text(options["familyGroupId"]);
  // Each start takes a new number, failed ones included, so an accept loop of the replaced server
  // no longer matches the record.
  const std::uint64_t generation = ++record->server_generation;

  ServerIdentity identity{record->device_id, record->device_name, record->family_group_id, port};
  auto started = start_server(c.app.runtime().io(), port, std::move(identity), state, generation);
  if (!started) {
    record.release();
    // A failed start is an ordinary answer with success false, not a command error.
    return answer(start_result(false, 0, {}, started.error()));
  }
  // Stored under the same hold of the lock as the start, so another command sees either no server
  // or the port and task together.
  record->server_port = started->port;
  record->server_task = std::move(started->task);
  auto addresses = local_addresses();
  logger()->info("P2P server listening on port {} at {}", started->port, quoted_list(addresses));
  record.release();
  return answer(start_result(true, started->port, addresses, std::nullopt));
}

Answer stop_p2p_server(CommandContext& c) {
  auto record = state_of(c)->record->acquire_blocking();
  stop_running_server(*record);
  logger()->info("P2P server stopped");
  record.release();
  return answer_null();
}

Answer is_p2p_server_running(CommandContext& c) {
  auto record = state_of(c)->record->acquire_blocking();
  OrderedJson status;
  status["running"] = record->server_port.has_value();
  status["port"] = record->server_port ? OrderedJson(*record->server_port) : OrderedJson(nullptr);
  status["addresses"] = record->server_port ? OrderedJson(local_addresses()) : OrderedJson(nullptr);
  record.release();
  return answer(status);
}

Answer get_p2p_qr_pairing_data(CommandContext& c) {
  const Json& options = c.args.get("options");
  const std::string key = options["sessionKey"].get<std::string>();
  const std::uint64_t seconds = options["expiresInSeconds"].is_null()
                                    ? kDefaultKeyLifetimeSeconds
                                    : options["expiresInSeconds"].get<std::uint64_t>();
  auto record = state_of(c)->record->acquire_blocking();
  // Checked before any key is touched: without a server no key is registered.
  if (!record->server_port) return err("Server is not running");

  // Saturating, so a huge lifetime stops at the largest value instead of wrapping round to an
  // early expiry. 300 seconds give 300000 ms, which are then added to base.
  const std::uint64_t lifetime_ms = saturating_mul(seconds, 1000);
  const std::uint64_t base = now_millis();
  const std::uint64_t purge_time = now_millis();
  const auto steady_now = std::chrono::steady_clock::now();
  purge_session_keys(*record, purge_time, steady_now);
  const std::uint64_t expires_at = saturating_add(base, lifetime_ms);
  // Registered before the answer leaves, so the key is known by the time a peer can read it from
  // the pairing data.
  register_session_key(*record, key, expires_at, lifetime_ms, steady_now);

  OrderedJson data;
  data["deviceId"] = record->device_id;
  data["deviceName"] = record->device_name;
  data["addresses"] = local_addresses();
  data["port"] = *record->server_port;
  data["sessionKey"] = key;
  data["familyGroupId"] =
      record->family_group_id ? OrderedJson(*record->family_group_id) : OrderedJson(nullptr);
  data["expiresAt"] = expires_at;
  record.release();
  return answer(data);
}

Answer get_p2p_local_addresses(CommandContext&) {
  return answer(Json{{"addresses", local_addresses()}});
}

}  // namespace vorda::p2p
