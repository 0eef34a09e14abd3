# The board library's documents (components, their index, icons), generated at
# build time by scripts/gen/board_library.mjs from the committed component
# descriptions and the icon package that scripts/deps/library.sh unpacks into
# the deps cache (pinned in cmake/library.versions). Nothing third-party is
# kept in the tree; the generated source lives in the build folder.
include_guard(GLOBAL)

file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/library.versions" _korvale_library_pins REGEX "^[A-Z_]+=")
foreach(_line IN LISTS _korvale_library_pins)
  if(_line MATCHES "^([A-Z_]+)=(.*)$")
    set(KORVALE_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/library.versions")

if(DEFINED ENV{KORVALE_DEPS_CACHE} AND NOT "$ENV{KORVALE_DEPS_CACHE}" STREQUAL "")
  set(_korvale_library_cache "$ENV{KORVALE_DEPS_CACHE}")
else()
  set(_korvale_library_cache "$ENV{HOME}/.cache/korvale/deps")
endif()
set(KORVALE_LUCIDE_DIR "${_korvale_library_cache}/${KORVALE_LUCIDE_NPM_NAME}-${KORVALE_LUCIDE_NPM_VERSION}")

# Fetched here too when the bootstrap has not run since the pin changed: the
# library is part of every build.
if(NOT EXISTS "${KORVALE_LUCIDE_DIR}/.korvale-fetched")
  message(STATUS "Fetching the board library's icon set into ${_korvale_library_cache}")
  execute_process(COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/deps/library.sh" RESULT_VARIABLE _korvale_library_rc)
  if(NOT _korvale_library_rc EQUAL 0 OR NOT EXISTS "${KORVALE_LUCIDE_DIR}/.korvale-fetched")
    message(FATAL_ERROR "The board library's icon set is missing from ${KORVALE_LUCIDE_DIR}; run scripts/bootstrap")
  endif()
endif()

find_program(KORVALE_NODE node REQUIRED)
set(KORVALE_LIBRARY_GEN "${CMAKE_SOURCE_DIR}/scripts/gen/board_library.mjs")
set(KORVALE_LIBRARY_COMPONENTS "${CMAKE_SOURCE_DIR}/src/modules/board/stencils/library/components.mjs")
set(KORVALE_LIBRARY_CPP "${CMAKE_BINARY_DIR}/generated/board_library_data.cpp")
add_custom_command(
  OUTPUT "${KORVALE_LIBRARY_CPP}"
  COMMAND "${KORVALE_NODE}" "${KORVALE_LIBRARY_GEN}" --components "${KORVALE_LIBRARY_COMPONENTS}"
          --icons "${KORVALE_LUCIDE_DIR}/package" --out "${KORVALE_LIBRARY_CPP}"
  DEPENDS "${KORVALE_LIBRARY_GEN}" "${KORVALE_LIBRARY_COMPONENTS}" "${KORVALE_LUCIDE_DIR}/.korvale-fetched"
  COMMENT "Generating the board library"
  VERBATIM)
# How the documents were generated, for the test that regenerates them.
file(WRITE "${CMAKE_BINARY_DIR}/generated/board_library.inputs"
     "${KORVALE_LIBRARY_GEN}\n${KORVALE_LIBRARY_COMPONENTS}\n${KORVALE_LUCIDE_DIR}/package\n")

function(korvale_add_board_library target)
  target_sources(${target} PRIVATE "${KORVALE_LIBRARY_CPP}")
endfunction()
