# Turns every .js file of IN_DIR into a raw string constant of one header, so
# that the page scripts ship inside the binary and stay plain JavaScript files.
file(GLOB scripts "${IN_DIR}/*.js")
list(SORT scripts)
set(body "// Generated from browser/cdp/js; edit those files instead.\n#pragma once\n#include <string_view>\nnamespace browser::cdp::js {\n")
foreach(f IN LISTS scripts)
  get_filename_component(name "${f}" NAME_WE)
  file(READ "${f}" content)
  # The comments are for people: every call sends its function's text to the
  # page, which parses it again for every new document.
  string(REGEX REPLACE "(^|\n)[ \t]*//[^\n]*" "" content "${content}")
  string(APPEND body "inline constexpr std::string_view ${name} = R\"HVJS(${content})HVJS\";\n")
endforeach()
string(APPEND body "}  // namespace browser::cdp::js\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
