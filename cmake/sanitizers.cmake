# Sanitizer builds of the whole tree: VORDA_SANITIZE=address gives AddressSanitizer with
# UndefinedBehaviorSanitizer, VORDA_SANITIZE=thread ThreadSanitizer. Every target, the test
# programs and the children they start, is built with the same flags, so a report anywhere stops
# the test that caused it (tests/sanitizers/options.sh sets the runtime options).
set(VORDA_SANITIZE "" CACHE STRING "Sanitizers to build with: address (ASan+UBSan), thread (TSan) or empty")
set_property(CACHE VORDA_SANITIZE PROPERTY STRINGS "" address thread)

if(VORDA_SANITIZE STREQUAL "")
  return()
elseif(VORDA_SANITIZE STREQUAL "address")
  # No recovery: a first report of undefined behaviour fails the test like a memory error does.
  set(vorda_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(VORDA_SANITIZE STREQUAL "thread")
  set(vorda_sanitize_flags -fsanitize=thread)
else()
  message(FATAL_ERROR "VORDA_SANITIZE must be address, thread or empty, not \"${VORDA_SANITIZE}\"")
endif()
# Whole stacks in every report, also through the frames the optimiser would otherwise fold.
list(APPEND vorda_sanitize_flags -fno-omit-frame-pointer -fno-optimize-sibling-calls)
add_compile_options(${vorda_sanitize_flags})
add_link_options(${vorda_sanitize_flags})
message(STATUS "Sanitizers: ${VORDA_SANITIZE} (${vorda_sanitize_flags})")
