# Debian's hardening flags (dpkg-buildflags with hardening=+all) for every tree but the sanitizer
# ones. The program serves the local network and unpacks archives from it, so what ships is built
# as Debian builds its own packages; build/ gets the same flags because the release tree of the
# packaging suites takes build/'s objects from the compiler cache only when both compile alike,
# and because a fortify check that fires then fires in the suites first. The sanitizer trees keep
# their own instrumentation alone: fortified string functions bypass the interceptors that
# AddressSanitizer checks them in.
if(NOT VORDA_SANITIZE STREQUAL "")
  return()
endif()

# Fortification needs the optimiser (glibc warns without it): every build type but Debug has it.
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
add_compile_options(-fstack-protector-strong -fstack-clash-protection
  -Wformat -Werror=format-security)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  add_compile_options(-fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  add_compile_options(-mbranch-protection=standard)
endif()
# Position-independent executables. Debian's compiler makes them by default; saying so keeps
# them on with any other. Static libraries take -fPIE as well (not -fPIC, which would let every
# call of theirs be interposed and so stop the optimiser at it), shared ones keep CMake's -fPIC.
add_compile_options(
  "$<$<NOT:$<IN_LIST:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY;MODULE_LIBRARY>>:-fPIE>")
add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-pie>"
  LINKER:-z,relro LINKER:-z,now)
