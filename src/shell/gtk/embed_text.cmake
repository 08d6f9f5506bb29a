# Writes INPUT as a C++ string constant SYMBOL in namespace vorda::shell::gtk into OUTPUT.
file(READ ${INPUT} text)
string(FIND "${text}" ")vorda_embed\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter")
endif()
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <string_view>\n"
  "namespace vorda::shell::gtk {\n"
  "extern const std::string_view ${SYMBOL};\n"
  "const std::string_view ${SYMBOL} = R\"vorda_embed(${text})vorda_embed\";\n"
  "}  // namespace vorda::shell::gtk\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
