# Fuzz targets (tests/fuzz). With VORDA_BUILD_FUZZERS the whole tree is built for libFuzzer with
# AddressSanitizer and UndefinedBehaviorSanitizer, and each target links libFuzzer's own main
# (scripts/fuzz runs them). Without it, every target is built with a small main that replays its
# corpus (tests/fuzz/replay_main.cpp), registered as the ctest fuzz.<reader>: the corpora are
# regression tests in every build.
option(VORDA_BUILD_FUZZERS "Build the fuzz targets with libFuzzer (clang), with ASan and UBSan" OFF)

if(VORDA_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VORDA_BUILD_FUZZERS needs clang (libFuzzer): configure with "
                        "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ (scripts/fuzz does)")
  endif()
  # Every library a target links is instrumented, so coverage reaches into the modules and the
  # sanitizers see their memory. -O1 keeps the runs fast and the reports readable.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g -O1)
  add_link_options(-fsanitize=address,undefined)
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
