#include "support/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace vorda::json {
namespace {

// Builds a value from reader events, with the nesting limit, optional refusal of repeated
// keys, and, when asked, a note of the keys repeated in each object below the top one.
template <class BasicJson>
class Builder : public nlohmann::json_sax<BasicJson> {
 public:
  using number_integer_t = typename BasicJson::number_integer_t;
  using number_unsigned_t = typename BasicJson::number_unsigned_t;
  using number_float_t = typename BasicJson::number_float_t;
  using string_t = typename BasicJson::string_t;
  using binary_t = typename BasicJson::binary_t;

  Builder(std::string_view text, ParseOptions options, RepeatedKeys* repeated)
      : text_(text), options_(options), repeated_(repeated) {}

  bool null() override { return put(BasicJson(nullptr)); }
  bool boolean(bool v) override { return put(BasicJson(v)); }
  bool number_integer(number_integer_t v) override { return put(BasicJson(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(BasicJson(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(BasicJson(v)); }
  bool string(string_t& v) override { return put(BasicJson(std::move(v))); }
  bool binary(binary_t& v) override { return put(BasicJson::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(BasicJson::object()); }
  bool start_array(std::size_t) override { return open(BasicJson::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    BasicJson& object = *stack_.back();
    if (object.contains(k)) {
      if (options_.refuse_duplicate_keys) {
        error_ = fmt::format("duplicate key `{}`", k);
        return false;
      }
      if (repeated_ && stack_.size() >= 2) {
        auto& keys = (*repeated_)[place_of_open_object()];
        keys.try_emplace(k, keys.size());
      }
      object.erase(k);
    }
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const typename BasicJson::exception& ex) override {
    std::string description = ex.what();
    // The library prefixes "[json.exception.<kind>.<id>] " and, for syntax errors, "parse error
    // at line L, column C: "; the caller gets only the description, with our own position.
    if (description.starts_with("[json.exception.")) {
      auto bracket = description.find("] ");
      if (bracket != std::string::npos) description.erase(0, bracket + 2);
    }
    if (description.starts_with("parse error")) {
      auto colon = description.find(": ");
      if (colon != std::string::npos) description.erase(0, colon + 2);
    }
    auto pos = position_of(text_, position == 0 ? 0 : position - 1);
    error_ = fmt::format("{} at line {} column {}", description, pos.line, pos.column);
    return false;
  }

  Result<BasicJson> finish(bool parsed) {
    if (!parsed || !error_.empty()) {
      if (error_.empty()) error_ = "invalid JSON";
      return err(std::move(error_));
    }
    return std::move(root_);
  }

 private:
  // The JSON pointer of the innermost open object. Only a repeated key asks for it, and each
  // open value's pointer is made once, from its parent's, so that many repeated keys cost no
  // more than the text's length.
  const std::string& place_of_open_object() {
    std::size_t known = places_.size();
    while (known > 0 && !places_[known - 1]) --known;
    for (std::size_t level = std::max<std::size_t>(known, 1); level < stack_.size(); ++level) {
      const BasicJson& parent = *stack_[level - 1];
      const std::string& above = level == 1 ? top_place_ : *places_[level - 1];
      places_[level] = pointer_to(above, parent.is_array() ? std::to_string(parent.size() - 1)
                                                           : std::string(opened_under_[level]));
    }
    return stack_.size() == 1 ? top_place_ : *places_[stack_.size() - 1];
  }

  bool put(BasicJson&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    BasicJson& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
    } else {
      parent[key_] = std::move(v);
    }
    return true;
  }

  bool open(BasicJson&& container) {
    if (static_cast<int>(stack_.size()) + 1 >= options_.max_depth) {
      error_ = fmt::format("recursion limit exceeded at line {} column {}",
                           position_of(text_, offset_hint()).line,
                           position_of(text_, offset_hint()).column);
      return false;
    }
    BasicJson* slot;
    if (stack_.empty()) {
      root_ = std::move(container);
      slot = &root_;
    } else {
      BasicJson& parent = *stack_.back();
      if (parent.is_array()) {
        parent.push_back(std::move(container));
        slot = &parent.back();
      } else {
        parent[key_] = std::move(container);
        slot = &parent[key_];
      }
    }
    if (repeated_) {
      opened_under_.push_back(!stack_.empty() && stack_.back()->is_object() ? key_ : string_t());
      places_.emplace_back();
    }
    stack_.push_back(slot);
    return true;
  }

  bool close() {
    stack_.pop_back();
    if (repeated_) {
      opened_under_.pop_back();
      places_.pop_back();
    }
    return true;
  }

  // The reader does not hand us positions for ordinary events; the nesting error points at
  // the opening bracket that went one level too deep, found by counting brackets.
  std::size_t offset_hint() const {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text_.size(); ++i) {
      char c = text_[i];
      if (in_string) {
        if (c == '\\')
          ++i;
        else if (c == '"')
          in_string = false;
        continue;
      }
      if (c == '"')
        in_string = true;
      else if (c == '[' || c == '{') {
        if (++depth >= options_.max_depth) return i;
      } else if (c == ']' || c == '}')
        --depth;
    }
    return text_.empty() ? 0 : text_.size() - 1;
  }

  std::string_view text_;
  ParseOptions options_;
  BasicJson root_;
  std::vector<BasicJson*> stack_;
  string_t key_;
  std::string error_;
  RepeatedKeys* repeated_;
  // Beside stack_, while repeated keys are noted: the key each open value lies under, and its
  // pointer once asked for. The top value's pointer is the empty one.
  std::vector<string_t> opened_under_;
  std::vector<std::optional<std::string>> places_;
  const std::string top_place_;
};

// The library's reader takes a NUL byte for the end of the text: a value followed by a NUL and
// junk would read as that value alone. A NUL inside a value is refused already (the text ends too
// early, or a string holds a control byte); one after the value is trailing text, refused in the
// reader's own words for a control byte there, with the byte named `<U+0000>`.
template <class BasicJson>
std::optional<std::string> refuse_nul_after_value(std::string_view text, ParseOptions options) {
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  std::string stand_in(text);
  stand_in[nul] = '\x01';  // a text that was read holds no other raw U+0001
  Builder<BasicJson> builder(stand_in, options, nullptr);
  BasicJson::sax_parse(stand_in.begin(), stand_in.end(), &builder, BasicJson::input_format_t::json,
                       true, false);
  auto refused = builder.finish(false);
  std::string error = refused.error();
  if (auto named = error.rfind("<U+0001>"); named != std::string::npos)
    error.replace(named, 8, "<U+0000>");
  return error;
}

template <class BasicJson>
Result<BasicJson> parse_with(std::string_view text, ParseOptions options, RepeatedKeys* repeated) {
  Builder<BasicJson> builder(text, options, repeated);
  bool parsed = BasicJson::sax_parse(text.begin(), text.end(), &builder,
                                     BasicJson::input_format_t::json, true, false);
  auto result = builder.finish(parsed);
  if (result) {
    if (auto refused = refuse_nul_after_value<BasicJson>(text, options)) return err(*refused);
  }
  return result;
}

}  // namespace

Position position_of(std::string_view text, std::size_t byte_offset) {
  if (byte_offset > text.size()) byte_offset = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < byte_offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, byte_offset - line_start + 1};
}

Result<Json> parse(std::string_view text, ParseOptions options) {
  return parse_with<Json>(text, options, nullptr);
}

Result<OrderedJson> parse_ordered(std::string_view text, ParseOptions options) {
  return parse_with<OrderedJson>(text, options, nullptr);
}

Result<Arguments> parse_arguments_reference(std::string_view text) {
  Arguments args;
  auto parsed = parse_with<Json>(text, {}, &args.repeated_keys);
  if (!parsed) return std::move(parsed).take_error();
  args.object = std::move(parsed.value());
  return args;
}

std::string pointer_to(std::string_view parent, std::string_view token) {
  std::string place(parent);
  place.push_back('/');
  for (char c : token) {
    if (c == '~')
      place += "~0";
    else if (c == '/')
      place += "~1";
    else
      place.push_back(c);
  }
  return place;
}

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", dump(value));
    case Json::value_t::string:
      return fmt::format("string {}", dump(value));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace vorda::json
