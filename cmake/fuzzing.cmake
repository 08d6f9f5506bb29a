# Fuzz targets (tests/fuzz). With VORDA_BUILD_FUZZERS the targets are built for libFuzzer in the
# ASan+UBSan tree (the asan preset sets both), and each links libFuzzer's own main (scripts/fuzz
# runs them). Without it, every target is built with a small main that replays its corpus
# (tests/fuzz/replay_main.cpp), registered as the ctest fuzz.<reader>: the corpora are regression
# tests in every build.
option(VORDA_BUILD_FUZZERS "Build the fuzz targets for libFuzzer (clang, with VORDA_SANITIZE=address)" OFF)

if(VORDA_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VORDA_BUILD_FUZZERS needs clang (libFuzzer): configure with "
                        "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ (cmake --preset asan does)")
  endif()
  if(NOT VORDA_SANITIZE STREQUAL "address")
    message(FATAL_ERROR "VORDA_BUILD_FUZZERS goes with VORDA_SANITIZE=address: the targets run under "
                        "ASan and UBSan (cmake --preset asan sets both)")
  endif()
  # Every library is instrumented for coverage, so libFuzzer sees into the modules. The test
  # programs of the same tree carry the instrumentation too: the sanitizer runtime answers its
  # calls, and one tree serves both the suite and the fuzzing.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# vorda_add_fuzzer(<reader> SOURCES file... LIBS lib...): the target <reader>_fuzz over the corpus
# tests/fuzz/corpus/<reader>/.
function(vorda_add_fuzzer reader)
  cmake_parse_arguments(FUZZ "" "" "SOURCES;LIBS" ${ARGN})
  set(target ${reader}_fuzz)
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${reader})
  add_executable(${target} ${FUZZ_SOURCES})
  target_link_libraries(${target} PRIVATE ${FUZZ_LIBS})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(VORDA_BUILD_FUZZERS)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    # -runs=0: each input of the corpus once, no fuzzing.
    add_test(NAME fuzz.${reader} COMMAND ${target} -runs=0 ${corpus})
  else()
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/replay_main.cpp)
    add_test(NAME fuzz.${reader} COMMAND ${target} ${corpus})
  endif()
  set_tests_properties(fuzz.${reader} PROPERTIES LABELS fuzz TIMEOUT 120)
  set_property(GLOBAL APPEND PROPERTY VORDA_FUZZ_TARGETS ${target})
endfunction()
