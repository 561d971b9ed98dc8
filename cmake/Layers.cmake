# One library per folder of code, made from the layout table in docs/layout.md:
# each folder's library links the libraries of the folders its row says it may
# include, and nothing else. The same table is what scripts/include-graph.sh
# checks every include against, and that check runs before anything is
# compiled, so an include that runs up fails the build.

# Read whole: a ";" in a row would split it as a CMake list element.
file(READ ${CMAKE_SOURCE_DIR}/docs/layout.md layout)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/layout.md)
string(REPLACE ";" "," layout "${layout}")
string(REPLACE "\n" ";" layout "${layout}")
set(HARVESTER_LAYOUT_ROWS "${layout}")
list(FILTER HARVESTER_LAYOUT_ROWS INCLUDE REGEX "^\\| `[^`]+/` \\|")
set(HARVESTER_LAYERS "")
foreach(row IN LISTS HARVESTER_LAYOUT_ROWS)
  string(REGEX MATCH "^\\| `([^`]+)/` \\|[^|]*\\| ([^|]*) \\|" matched "${row}")
  if(NOT matched)
    message(FATAL_ERROR "docs/layout.md: a row of the layout table has no \"may include\": ${row}")
  endif()
  list(APPEND HARVESTER_LAYERS "${CMAKE_MATCH_1}")
  string(REPLACE "/" "_" key "${CMAKE_MATCH_1}")
  set(HARVESTER_MAY_INCLUDE_${key} "${CMAKE_MATCH_2}")
endforeach()

# The library of a folder of code.
function(harvester_layer_target folder out)
  if(folder STREQUAL "ui" OR folder STREQUAL "site")
    set(${out} harvester_${folder} PARENT_SCOPE)
  else()
    string(REPLACE "/" "_" name "${folder}")
    set(${out} harvester_layer_${name} PARENT_SCOPE)
  endif()
endfunction()

# The folders a row's "may include" names, as the layering check reads it.
function(harvester_layer_allowed folder out)
  string(REPLACE "/" "_" key "${folder}")
  set(may "${HARVESTER_MAY_INCLUDE_${key}}")
  list(FIND HARVESTER_LAYERS "${folder}" at)
  list(LENGTH HARVESTER_LAYERS count)
  set(allowed "")
  if(may MATCHES "everything below it")
    string(REGEX MATCH "`([^`]+)/`" first "${may}")
    list(FIND HARVESTER_LAYERS "${CMAKE_MATCH_1}" from)
    list(SUBLIST HARVESTER_LAYERS ${from} -1 allowed)
  elseif(may MATCHES "everything below")
    math(EXPR from "${at} + 1")
    list(SUBLIST HARVESTER_LAYERS ${from} -1 allowed)
  else()
    string(REGEX MATCHALL "`[^`]+/`" named "${may}")
    foreach(entry IN LISTS named)
      string(REGEX REPLACE "^`(.*)/`$" "\\1" entry "${entry}")
      list(APPEND allowed "${entry}")
    endforeach()
  endif()
  set(${out} "${allowed}" PARENT_SCOPE)
endfunction()

add_custom_target(layer_check
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/include-graph.sh --check
  COMMENT "Checking every include between folders against docs/layout.md"
  VERBATIM)

# The folders of code: those with sources of their own outside the tests and benchmarks.
set(HARVESTER_CODE_LAYERS "")
foreach(folder IN LISTS HARVESTER_LAYERS)
  # Rows that may include anything (tests, benchmarks) or nothing ("—": no
  # code of their own to link) are not layers of the program.
  string(REPLACE "/" "_" key "${folder}")
  if(HARVESTER_MAY_INCLUDE_${key} MATCHES "anything|—")
    continue()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  # Entry points, and the manual's generator (man/), are not part of a layer.
  list(FILTER sources EXCLUDE REGEX "/((ui|site)/main|cli/Manual|cli/ManualTool)\\.cpp$")
  harvester_layer_target("${folder}" target)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC
      Qt6::Core nlohmann_json::nlohmann_json JPEG::JPEG PNG::PNG ZLIB::ZLIB OpenSSL::Crypto
      SQLite::SQLite3 Threads::Threads)
    # An imported target's headers are system headers: Boost's own warnings stay out.
    target_link_libraries(${target} PRIVATE Boost::headers)
    add_dependencies(${target} layer_check embedded_scripts)
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  list(APPEND HARVESTER_CODE_LAYERS "${folder}")
  set(HARVESTER_LAYER_SCOPE_${target} ${scope})
endforeach()

foreach(folder IN LISTS HARVESTER_CODE_LAYERS)
  harvester_layer_target("${folder}" target)
  harvester_layer_allowed("${folder}" allowed)
  foreach(below IN LISTS allowed)
    if(below IN_LIST HARVESTER_CODE_LAYERS)
      harvester_layer_target("${below}" linked)
      target_link_libraries(${target} ${HARVESTER_LAYER_SCOPE_${target}} ${linked})
    endif()
  endforeach()
endforeach()
