# Writes the files of INPUTS (comma-separated, in order) as the C++ array SYMBOL of string views in
# namespace vorda::shell::plugins into OUTPUT.
string(REPLACE "," ";" inputs "${INPUTS}")
set(items "")
list(LENGTH inputs count)
foreach(input IN LISTS inputs)
  file(READ ${input} text)
  string(FIND "${text}" ")vorda_embed\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${input} holds the raw-string delimiter")
  endif()
  string(APPEND items "    R\"vorda_embed(${text})vorda_embed\",\n")
endforeach()
file(WRITE ${OUTPUT}.tmp
  "// Generated from the page script bundles; do not edit.\n"
  "#include <array>\n"
  "#include <string_view>\n"
  "namespace vorda::shell::plugins {\n"
  "extern const std::array<std::string_view, ${count}> ${SYMBOL};\n"
  "const std::array<std::string_view, ${count}> ${SYMBOL} = {\n${items}};\n"
  "}  // namespace vorda::shell::plugins\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
