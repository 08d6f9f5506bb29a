// The Node-API functions the engine library refers to. Its Node binding needs them, we never call
// that binding, and the library loads with every reference bound at once (RTLD_NOW), so each one
// is here as a stub that refuses: a call would mean the binding ran, which it must not. The host
// exports these names (and only these) to the library; see CMakeLists.txt.

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace {
// napi_generic_failure of Node-API's status numbers.
constexpr int kGenericFailure = 9;
}  // namespace

#define VORDA_NAPI_STUB(name) \
  extern "C" int name() { return kGenericFailure; }

VORDA_NAPI_STUB(napi_add_finalizer)
VORDA_NAPI_STUB(napi_async_destroy)
VORDA_NAPI_STUB(napi_call_function)
VORDA_NAPI_STUB(napi_close_callback_scope)
VORDA_NAPI_STUB(napi_close_escapable_handle_scope)
VORDA_NAPI_STUB(napi_close_handle_scope)
VORDA_NAPI_STUB(napi_create_async_work)
VORDA_NAPI_STUB(napi_create_error)
VORDA_NAPI_STUB(napi_create_function)
VORDA_NAPI_STUB(napi_create_object)
VORDA_NAPI_STUB(napi_create_promise)
VORDA_NAPI_STUB(napi_create_reference)
VORDA_NAPI_STUB(napi_create_string_latin1)
VORDA_NAPI_STUB(napi_create_string_utf8)
VORDA_NAPI_STUB(napi_create_type_error)
VORDA_NAPI_STUB(napi_define_class)
VORDA_NAPI_STUB(napi_define_properties)
VORDA_NAPI_STUB(napi_delete_async_work)
VORDA_NAPI_STUB(napi_delete_reference)
VORDA_NAPI_STUB(napi_escape_handle)
VORDA_NAPI_STUB(napi_get_and_clear_last_exception)
VORDA_NAPI_STUB(napi_get_cb_info)
VORDA_NAPI_STUB(napi_get_last_error_info)
VORDA_NAPI_STUB(napi_get_new_target)
VORDA_NAPI_STUB(napi_get_null)
VORDA_NAPI_STUB(napi_get_property)
VORDA_NAPI_STUB(napi_get_reference_value)
VORDA_NAPI_STUB(napi_get_undefined)
VORDA_NAPI_STUB(napi_get_value_string_utf8)
VORDA_NAPI_STUB(napi_has_property)
VORDA_NAPI_STUB(napi_is_exception_pending)
VORDA_NAPI_STUB(napi_open_escapable_handle_scope)
VORDA_NAPI_STUB(napi_open_handle_scope)
VORDA_NAPI_STUB(napi_queue_async_work)
VORDA_NAPI_STUB(napi_reject_deferred)
VORDA_NAPI_STUB(napi_remove_wrap)
VORDA_NAPI_STUB(napi_resolve_deferred)
VORDA_NAPI_STUB(napi_set_instance_data)
VORDA_NAPI_STUB(napi_set_named_property)
VORDA_NAPI_STUB(napi_set_property)
VORDA_NAPI_STUB(napi_throw)
VORDA_NAPI_STUB(napi_typeof)
VORDA_NAPI_STUB(napi_unwrap)
VORDA_NAPI_STUB(napi_wrap)

extern "C" [[noreturn]] void napi_fatal_error(const char* location, std::size_t location_len,
                                              const char* message, std::size_t message_len) {
  std::fprintf(stderr, "engine host: fatal engine error at %.*s: %.*s\n",
               static_cast<int>(location_len), location ? location : "",
               static_cast<int>(message_len), message ? message : "");
  std::abort();
}
