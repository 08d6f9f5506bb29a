/*
 * Result<T> keeps its value or its Error in a variant and tells them apart by index, so a function
 * can return either one directly through the implicit constructors. Callers test ok() first:
 * value() throws std::bad_variant_access on an error, and error() does so on a value.
 */
#pragma once
// A value or one error text: the shape every command and most helpers answer in.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vorda {

struct Error {
  std::string text;
};

inline Error err(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_).text; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

struct Unit {};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  // An empty text still makes a failure, because ok() asks whether a text is present and not what
  // it says.
  Result(Error e) : error_(std::move(e.text)) {}
  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  // Valid only after ok() returned false; on success there is no text to refer to.
  const std::string& error() const { return *error_; }
  Error take_error() && { return Error{std::move(*error_)}; }

 private:
  std::optional<std::string> error_;
};

using Status = Result<void>;

}  // namespace vorda
