#pragma once
// A record's value under one top-level key, as the columns of a record table read it. Both
// readers give it: the reference from its tree (here), the fast reader from simdjson's.

#include <cstdint>
#include <string>
#include <string_view>

#include "support/json.h"

namespace vorda::json {

struct MemberView;

struct Member {
  enum class Kind {
    Missing,  // the record is no object or lacks the key
    Null,
    Boolean,
    Integer,  // an integer literal within the signed 64-bit range
    String,
    Other,  // any other number, an array or an object
  };
  Kind kind = Kind::Missing;
  bool boolean = false;
  std::int64_t integer = 0;
  std::string string;
  std::string normal;  // the value's compact text (empty when missing)

  MemberView view() const;
};

// A member whose texts live elsewhere: in a Member, or in the buffers of the fast reader's
// record array. Column values are taken from this form, so that neither reader copies texts
// for them.
struct MemberView {
  Member::Kind kind = Member::Kind::Missing;
  bool boolean = false;
  std::int64_t integer = 0;
  std::string_view string;
  std::string_view normal;
};

inline MemberView Member::view() const { return {kind, boolean, integer, string, normal}; }

// The value under `key`: the last one written, the only one the reader keeps.
Member member(const Json& record, std::string_view key);

}  // namespace vorda::json
