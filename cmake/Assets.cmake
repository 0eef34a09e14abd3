# Embedded front-end assets.
#
# The front end's build folder is given at configure time:
#   cmake -S . -B build -DKORVALE_FRONTEND_DIR=/path/to/dist
# Without it, our own minimal page (assets/default) is embedded, so the
# pipeline always runs. Every file of the folder is Brotli-compressed by
# korvale-asset-gen at build time into generated/korvale_assets.inc, which
# src/framework/assets.cpp includes.
#
# Use: include(cmake/Assets.cmake) at the top level; the library korvale_core
# is given the assets at the end of the top-level configure step (deferred
# call), so nothing else needs to name this file.

set(KORVALE_FRONTEND_DIR "" CACHE PATH "Front-end build folder to embed (empty: the built-in minimal page)")

find_package(PkgConfig REQUIRED)
pkg_check_modules(KORVALE_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

add_executable(korvale-asset-gen ${CMAKE_CURRENT_LIST_DIR}/asset_gen.cpp)
target_link_libraries(korvale-asset-gen PRIVATE PkgConfig::KORVALE_BROTLI)
set_target_properties(korvale-asset-gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/build-tools)

function(korvale_embed_assets target)
  if(KORVALE_FRONTEND_DIR)
    get_filename_component(dir "${KORVALE_FRONTEND_DIR}" ABSOLUTE)
  else()
    set(dir ${CMAKE_SOURCE_DIR}/assets/default)
  endif()
  if(NOT EXISTS ${dir}/index.html)
    message(FATAL_ERROR "KORVALE_FRONTEND_DIR: ${dir} has no index.html")
  endif()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${dir}/*)
  list(SORT files)
  set(gen_dir ${CMAKE_BINARY_DIR}/generated)
  set(list_text "")
  foreach(f ${files})
    file(RELATIVE_PATH rel ${dir} ${f})
    string(APPEND list_text "${rel}\n")
  endforeach()
  file(MAKE_DIRECTORY ${gen_dir})
  file(WRITE ${gen_dir}/korvale_assets.list.new "${list_text}")
  file(COPY_FILE ${gen_dir}/korvale_assets.list.new ${gen_dir}/korvale_assets.list ONLY_IF_DIFFERENT)
  add_custom_command(
    OUTPUT ${gen_dir}/korvale_assets.inc
    COMMAND korvale-asset-gen ${gen_dir}/korvale_assets.inc ${dir} ${gen_dir}/korvale_assets.list
    DEPENDS korvale-asset-gen ${gen_dir}/korvale_assets.list ${files}
    COMMENT "Embedding front-end assets from ${dir}"
    VERBATIM)
  target_sources(${target} PRIVATE ${gen_dir}/korvale_assets.inc)
  target_include_directories(${target} PRIVATE ${gen_dir})
  target_compile_definitions(${target} PRIVATE KORVALE_EMBEDDED_ASSETS=1)
  target_link_libraries(${target} PUBLIC PkgConfig::KORVALE_BROTLI)
endfunction()

# korvale_core is defined later in the top-level file; attach the assets once it exists.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL korvale_embed_assets korvale_core)
