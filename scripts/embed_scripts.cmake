# Turns every file of IN_DIR matching PATTERN (*.js unless given) into a raw
# string constant of one header in NAMESPACE (browser::cdp::js unless given),
# named after the file without its extension, so that the page scripts, and
# the report's HTML and CSS, ship inside the binary and stay plain files.
# STRIP_LINE_COMMENTS (on unless given) drops whole-line // comments.
if(NOT PATTERN)
  set(PATTERN "*.js")
endif()
if(NOT NAMESPACE)
  set(NAMESPACE "browser::cdp::js")
endif()
if(NOT DEFINED STRIP_LINE_COMMENTS)
  set(STRIP_LINE_COMMENTS ON)
endif()
file(GLOB scripts "${IN_DIR}/${PATTERN}")
list(SORT scripts)
file(RELATIVE_PATH from "${CMAKE_CURRENT_LIST_DIR}/.." "${IN_DIR}")
set(body "// Generated from ${from}; edit those files instead.\n#pragma once\n#include <string_view>\nnamespace ${NAMESPACE} {\n")
foreach(f IN LISTS scripts)
  get_filename_component(name "${f}" NAME_WE)
  file(READ "${f}" content)
  if(STRIP_LINE_COMMENTS)
    # The comments are for people: every call sends its function's text to the
    # page, which parses it again for every new document.
    string(REGEX REPLACE "(^|\n)[ \t]*//[^\n]*" "" content "${content}")
  endif()
  string(APPEND body "inline constexpr std::string_view ${name} = R\"HVJS(${content})HVJS\";\n")
endforeach()
string(APPEND body "}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
