# VORDA_PRECOMPILE_HEADERS: every C++ target of the tree precompiles the headers that nearly every
# unit reads (the standard library's containers and the JSON library), which takes a fifth to a
# third off each unit's compile time. The sanitizer trees turn it on (CMakePresets.json): nothing
# caches their objects. The plain tree does without, so that ccache can hand the release tree the
# plain tree's objects (a precompiled header is a file of each tree's own).
option(VORDA_PRECOMPILE_HEADERS "Precompile the commonly read headers in every C++ target" OFF)

set(vorda_common_headers
  <filesystem> <functional> <map> <memory> <mutex> <optional> <string> <vector>
  <nlohmann/json.hpp>)

# vorda_precompile_common_headers(<dir>): the targets defined in <dir> and the folders below it.
function(vorda_precompile_common_headers dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      foreach(header IN LISTS vorda_common_headers)
        target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
      endforeach()
    endif()
  endforeach()
  get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(folder IN LISTS folders)
    vorda_precompile_common_headers(${folder})
  endforeach()
endfunction()
