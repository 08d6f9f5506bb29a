# The program's own units (src/, config/, tools/) compile with stricter warnings than the suites
# and benchmarks, whose test macros and fixtures would drown them: a shadowed name, an implicit
# narrowing or sign change, a C cast or a missing virtual destructor is a fault waiting in the
# code people run. VORDA_WARNINGS_AS_ERRORS makes any warning there fail the build; a new tree
# takes its first value from the environment variable of that name, which .ci/run sets.
set(vorda_warnings_as_errors_default OFF)
if("$ENV{VORDA_WARNINGS_AS_ERRORS}" STREQUAL "ON")
  set(vorda_warnings_as_errors_default ON)
endif()
option(VORDA_WARNINGS_AS_ERRORS "Fail the build on a warning in the program's own units"
       ${vorda_warnings_as_errors_default})

set(vorda_strict_warnings
  -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Wcast-qual
  -Wnon-virtual-dtor -Woverloaded-virtual)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND vorda_strict_warnings -Wduplicated-cond -Wlogical-op)
endif()
if(VORDA_WARNINGS_AS_ERRORS)
  list(APPEND vorda_strict_warnings -Werror)
endif()

# vorda_strict_warnings_begin() / vorda_strict_warnings_end(): the folders added between the two
# calls get the strict warnings; the ones after get the directory's options as they were.
macro(vorda_strict_warnings_begin)
  get_directory_property(vorda_options_before_strict COMPILE_OPTIONS)
  foreach(flag IN LISTS vorda_strict_warnings)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${flag}>)
  endforeach()
endmacro()
macro(vorda_strict_warnings_end)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${vorda_options_before_strict}")
endmacro()
