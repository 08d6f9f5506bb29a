#include "routing/route_answer.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "support/json_fast_dom.h"

namespace vorda::routing {

using json::Json;
namespace dom = json::fast::dom;

namespace {

// A value of the reference reader's tree; empty where a member is missing.
class TreeValue {
 public:
  TreeValue() = default;
  explicit TreeValue(const Json* v) : v_(v) {}

  explicit operator bool() const { return v_ != nullptr; }
  TreeValue member(const char* key) const {
    if (!v_ || !v_->is_object()) return {};
    auto it = v_->find(key);
    return it == v_->end() ? TreeValue() : TreeValue(&*it);
  }
  bool is_array() const { return v_ && v_->is_array(); }
  bool is_string() const { return v_ && v_->is_string(); }
  bool is_boolean() const { return v_ && v_->is_boolean(); }
  bool is_number() const { return v_ && v_->is_number(); }
  bool empty() const { return v_->empty(); }
  TreeValue front() const { return TreeValue(&v_->front()); }
  template <class F>
  void each(F&& f) const {
    for (const auto& element : *v_) f(TreeValue(&element));
  }
  double number() const { return v_->get<double>(); }
  bool boolean() const { return v_->get<bool>(); }
  std::string_view text() const { return v_->get_ref<const std::string&>(); }
  // Only non-negative integers count; the low 32 bits are kept.
  std::uint32_t u32() const {
    if (v_->is_number_unsigned()) return static_cast<std::uint32_t>(v_->get<std::uint64_t>());
    if (v_->is_number_integer() && v_->get<std::int64_t>() >= 0)
      return static_cast<std::uint32_t>(v_->get<std::int64_t>());
    return 0;
  }
  bool append_normal(std::string& out) const {
    out += json::dump(*v_);
    return true;
  }

 private:
  const Json* v_ = nullptr;
};

// What the values of one simdjson tree share: the writer, and the trip's normal text where the
// check of the whole answer has already written it.
struct FastAnswer {
  json::fast::NormalWriter writer;
  std::string whole;           // the whole answer's normal text
  std::string_view trip_text;  // the trip's, inside `whole`, when the answer holds nothing else
};

// A value of simdjson's tree, read by the same rules. Only used once the whole answer has been
// written by the normal writer, so that the reference would read it alike.
class FastValue {
 public:
  FastValue() = default;
  FastValue(dom::element e, FastAnswer* answer, bool is_root = false)
      : e_(e), has_(true), is_root_(is_root), answer_(answer) {}

  explicit operator bool() const { return has_; }
  FastValue member(const char* key) const {
    dom::element found;
    if (!has_ || !json::fast::last_member(e_, key, found)) return {};
    FastValue child(found, answer_);
    child.is_trip_ = is_root_ && std::string_view(key) == "trip";
    return child;
  }
  bool is_array() const { return has_ && e_.is_array(); }
  bool is_string() const { return has_ && e_.is_string(); }
  bool is_boolean() const { return has_ && e_.is_bool(); }
  bool is_number() const { return has_ && e_.is_number(); }
  bool empty() const { return dom::array(e_).size() == 0; }
  FastValue front() const { return FastValue(dom::array(e_).at(0).value_unsafe(), answer_); }
  template <class F>
  void each(F&& f) const {
    for (dom::element element : dom::array(e_)) f(FastValue(element, answer_));
  }
  double number() const {
    switch (e_.type()) {
      case dom::element_type::INT64:
        return static_cast<double>(std::int64_t(e_));
      case dom::element_type::UINT64:
        return static_cast<double>(std::uint64_t(e_));
      default:
        return double(e_);
    }
  }
  bool boolean() const { return bool(e_); }
  std::string_view text() const { return std::string_view(e_); }
  std::uint32_t u32() const {
    if (e_.type() == dom::element_type::UINT64)
      return static_cast<std::uint32_t>(std::uint64_t(e_));
    if (e_.type() == dom::element_type::INT64 && std::int64_t(e_) >= 0)
      return static_cast<std::uint32_t>(std::int64_t(e_));
    return 0;
  }
  bool append_normal(std::string& out) const {
    if (is_trip_ && !answer_->trip_text.empty()) {
      out += answer_->trip_text;
      return true;
    }
    // The trip sits in the answer object: its containers open at level 2.
    return answer_->writer.write(e_, 2, out);
  }

 private:
  dom::element e_;
  bool has_ = false;
  bool is_root_ = false;
  bool is_trip_ = false;
  FastAnswer* answer_ = nullptr;
};

template <class Value>
double float_field(const Value& object, const char* key) {
  Value v = object.member(key);
  return v.is_number() ? v.number() : 0.0;
}

template <class Value>
bool bool_field(const Value& object, const char* key) {
  Value v = object.member(key);
  return v.is_boolean() && v.boolean();
}

template <class Value>
std::uint32_t u32_field(const Value& object, const char* key) {
  Value v = object.member(key);
  return v ? v.u32() : 0;
}

template <class Value>
void append_text_field(const Value& object, const char* key, std::string& out) {
  Value v = object.member(key);
  json::fast::append_string(v.is_string() ? v.text() : std::string_view(), out);
}

template <class Value>
void append_optional_text_field(const Value& object, const char* key, std::string& out) {
  Value v = object.member(key);
  if (v.is_string())
    json::fast::append_string(v.text(), out);
  else
    out += "null";
}

void append_bool(bool b, std::string& out) { out += b ? "true" : "false"; }

// The elements of `list` that `keep` accepts, each written by `write`, comma-separated.
template <class Value, class Keep, class Write>
void append_elements(const Value& list, std::string& out, Keep keep, Write write) {
  out += '[';
  bool first = true;
  if (list.is_array())
    list.each([&](const Value& element) {
      if (!keep(element)) return;
      if (!first) out += ',';
      first = false;
      write(element);
    });
  out += ']';
}

// The records are written field by field in their declared order, as their compact JSON.
template <class Value>
void append_summary_record(const Value& summary, std::string& out) {
  out += R"({"length_km":)";
  json::fast::append_float(float_field(summary, "length"), out);
  out += R"(,"time_seconds":)";
  json::fast::append_float(float_field(summary, "time"), out);
  out += R"(,"has_toll":)";
  append_bool(bool_field(summary, "has_toll"), out);
  out += R"(,"has_ferry":)";
  append_bool(bool_field(summary, "has_ferry"), out);
  out += R"(,"has_highway":)";
  append_bool(bool_field(summary, "has_highway"), out);
  out += '}';
}

template <class Value>
void append_maneuver_record(const Value& m, std::string& out) {
  out += R"({"instruction":)";
  append_text_field(m, "instruction", out);
  out += R"(,"street_names":)";
  append_elements(
      m.member("street_names"), out, [](const Value& name) { return name.is_string(); },
      [&](const Value& name) { json::fast::append_string(name.text(), out); });
  out += R"(,"length_km":)";
  json::fast::append_float(float_field(m, "length"), out);
  out += R"(,"time_seconds":)";
  json::fast::append_float(float_field(m, "time"), out);
  out += R"(,"maneuver_type":)";
  out += std::to_string(u32_field(m, "type"));
  out += R"(,"begin_shape_index":)";
  out += std::to_string(u32_field(m, "begin_shape_index"));
  out += R"(,"end_shape_index":)";
  out += std::to_string(u32_field(m, "end_shape_index"));
  out += R"(,"verbal_pre_transition":)";
  append_optional_text_field(m, "verbal_pre_transition_instruction", out);
  out += R"(,"verbal_post_transition":)";
  append_optional_text_field(m, "verbal_post_transition_instruction", out);
  out += '}';
}

template <class Value>
Result<std::string> route_result(const Value& answer) {
  const Value trip = answer.member("trip");
  if (!trip) return err("Missing 'trip' in response");
  const Value legs = trip.member("legs");
  if (!legs.is_array()) return err("Missing 'legs' in trip");
  if (legs.empty()) return err("No route legs found");
  const Value first_leg = legs.front();
  Value summary = trip.member("summary");
  if (!summary) summary = first_leg.member("summary");
  if (!summary) return err("Missing summary in response");

  // The trip straight from its sorted form (every object's keys in byte order), which spares a
  // copy of the largest part into field order.
  std::string text;
  text += R"({"trip":)";
  if (!trip.append_normal(text)) return err("Failed to parse route JSON: unreadable trip");
  text += R"(,"summary":)";
  append_summary_record(summary, text);
  text += R"(,"shape":)";
  append_text_field(first_leg, "shape", text);
  text += R"(,"maneuvers":)";
  append_elements(
      first_leg.member("maneuvers"), text, [](const Value&) { return true; },
      [&](const Value& m) { append_maneuver_record(m, text); });
  text += '}';
  return text;
}

}  // namespace

Result<std::string> route_result_by_reference(std::string_view answer) {
  auto parsed = json::parse(answer);
  if (!parsed) return err(fmt::format("Failed to parse route JSON: {}", parsed.error()));
  return route_result(TreeValue(&*parsed));
}

Result<std::string> route_result_from_answer(std::string_view answer) {
  // simdjson reads the answer in a fraction of the reference's time. Whatever its writer would
  // not give exactly as the reference does, anywhere in the answer, goes to the reference,
  // which also words every error.
  dom::parser parser;
  dom::element root;
  FastAnswer fast;
  fast.whole.reserve(answer.size());
  if (!json::fast::parse(parser, answer, root) || !fast.writer.write(root, 1, fast.whole))
    return route_result_by_reference(answer);
  // The engine's answer holds the trip alone: its text is then already written.
  constexpr std::string_view kTripOnly = R"({"trip":)";
  if (root.is_object() && dom::object(root).size() == 1 && fast.whole.starts_with(kTripOnly))
    fast.trip_text = std::string_view(fast.whole)
                         .substr(kTripOnly.size(), fast.whole.size() - kTripOnly.size() - 1);
  return route_result(FastValue(root, &fast, true));
}

}  // namespace vorda::routing
