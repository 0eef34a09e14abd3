# Native inference engines: whisper.cpp, llama.cpp and ONNX Runtime.
#
# scripts/deps/engines.sh (run by scripts/bootstrap) fetches the npm packages
# pinned in cmake/engines.versions and builds the engines once into the deps
# cache. This file finds those builds and defines our facade libraries, which
# nothing links: the program loads each on first use through its entry point
# (KORVALE_ENGINE_HANDLE_SOURCES, compiled into korvale_core, holds the
# program's side of the facades):
#
#   korvale_whisper  libkorvale_whisper.so  whisper.cpp + its ggml, hidden inside
#   korvale_llama    libkorvale_llama.so    llama.cpp + its ggml, hidden inside
#   korvale_onnx     libkorvale_onnx.so     links libonnxruntime.so.1 (copied beside it)
#
# Each ggml engine is linked statically into its own facade with hidden
# visibility and -Wl,--exclude-libs,ALL, so only the facade's own symbols are
# exported and the two ggml copies never meet in one process.
#
# Also sets KORVALE_ENGINES_FOUND, KORVALE_ENGINE_LIBRARIES (the facade targets), KORVALE_LLAMA_SOURCE_DIR (vocabulary files
# and gguf-py for test fixtures) and KORVALE_FIXTURE_PYTHON.
include_guard(GLOBAL)

set(KORVALE_ENGINES_FOUND OFF)
get_filename_component(_korvale_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# --- pinned versions (KEY=VALUE lines shared with the bootstrap script) -------
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/engines.versions" _korvale_engine_pins REGEX "^[A-Z_]+=")
foreach(_line IN LISTS _korvale_engine_pins)
  if(_line MATCHES "^([A-Z_]+)=(.*)$")
    set(KORVALE_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/engines.versions")

# --- the cache ----------------------------------------------------------------
if(DEFINED ENV{KORVALE_DEPS_CACHE} AND NOT "$ENV{KORVALE_DEPS_CACHE}" STREQUAL "")
  set(_korvale_deps_default "$ENV{KORVALE_DEPS_CACHE}")
else()
  set(_korvale_deps_default "$ENV{HOME}/.cache/korvale/deps")
endif()
set(KORVALE_DEPS_CACHE "${_korvale_deps_default}" CACHE PATH "Folder with the engines built by scripts/deps/engines.sh")

set(_korvale_whisper_dir "${KORVALE_DEPS_CACHE}/${KORVALE_WHISPER_NPM_NAME}-${KORVALE_WHISPER_NPM_VERSION}")
set(_korvale_llama_dir "${KORVALE_DEPS_CACHE}/${KORVALE_LLAMA_NPM_NAME}-${KORVALE_LLAMA_NPM_VERSION}")
set(_korvale_ort_dir "${KORVALE_DEPS_CACHE}/${KORVALE_ONNXRUNTIME_NPM_NAME}-${KORVALE_ONNXRUNTIME_NPM_VERSION}")

set(_korvale_missing "")
foreach(_dir IN ITEMS "${_korvale_whisper_dir}" "${_korvale_llama_dir}" "${_korvale_ort_dir}")
  if(NOT EXISTS "${_dir}/.korvale-built")
    list(APPEND _korvale_missing "${_dir}")
  endif()
endforeach()
if(_korvale_missing)
  set(_msg "Inference engines not built in ${KORVALE_DEPS_CACHE} (missing: ${_korvale_missing}); run scripts/bootstrap")
  if(DEFINED ENV{CI})
    message(FATAL_ERROR "${_msg}")
  endif()
  message(WARNING "${_msg}. The engine facades and test_engines are left out of this build.")
  return()
endif()

set(KORVALE_ENGINES_FOUND ON)
set(KORVALE_LLAMA_SOURCE_DIR "${_korvale_llama_dir}/src")
# Debian's interpreter: it has the python3-numpy / python3-onnx packages the
# bootstrap installs (a python3 earlier on PATH may be another installation).
find_program(KORVALE_FIXTURE_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT KORVALE_FIXTURE_PYTHON)
  find_program(KORVALE_FIXTURE_PYTHON NAMES python3 REQUIRED)
endif()

# --- facade helper -------------------------------------------------------------
function(_korvale_engine_facade target)
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES;LIBS" ${ARGN})
  add_library(${target} SHARED ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC "${_korvale_root}/src")
  target_include_directories(${target} SYSTEM PRIVATE ${ARG_INCLUDES})
  target_link_libraries(${target}
    PUBLIC nlohmann_json::nlohmann_json
    PRIVATE fmt::fmt ${ARG_LIBS} Threads::Threads)
  target_compile_options(${target} PRIVATE ${KORVALE_WARNINGS})
  target_compile_definitions(${target} PRIVATE KORVALE_ENGINE_LIBRARY)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    BUILD_RPATH "\$ORIGIN"
    INSTALL_RPATH "\$ORIGIN")
  # Keep every symbol of the static archives (engine + ggml) local, and make
  # sure nothing is left unresolved.
  target_link_options(${target} PRIVATE "LINKER:--exclude-libs,ALL" "LINKER:--no-undefined")
endfunction()

# --- whisper.cpp ---------------------------------------------------------------
set(_p "${_korvale_whisper_dir}/install")
_korvale_engine_facade(korvale_whisper
  SOURCES "${_korvale_root}/src/engines/whisper/whisper.cpp"
  INCLUDES "${_p}/include"
  LIBS "${_p}/lib/libwhisper.a" "${_p}/lib/libggml.a" "${_p}/lib/libggml-cpu.a" "${_p}/lib/libggml-base.a" m)

# --- llama.cpp -----------------------------------------------------------------
set(_p "${_korvale_llama_dir}/install")
_korvale_engine_facade(korvale_llama
  SOURCES "${_korvale_root}/src/engines/llama/llama.cpp" "${_korvale_root}/src/engines/llama/utf8_decoder.cpp"
  INCLUDES "${_p}/include"
  LIBS "${_p}/lib/libllama.a" "${_p}/lib/libggml.a" "${_p}/lib/libggml-cpu.a" "${_p}/lib/libggml-base.a" m)

# --- ONNX Runtime --------------------------------------------------------------
# The runtime library is copied beside our libraries (build/lib) under its
# SONAME, so binaries find it through their RPATH without the cache.
set(_p "${_korvale_ort_dir}/install")
file(MAKE_DIRECTORY "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
file(COPY "${_p}/lib/libonnxruntime.so.1" DESTINATION "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
add_library(korvale_onnxruntime SHARED IMPORTED)
set_target_properties(korvale_onnxruntime PROPERTIES
  IMPORTED_LOCATION "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/libonnxruntime.so.1"
  IMPORTED_SONAME "libonnxruntime.so.1")
_korvale_engine_facade(korvale_onnx
  SOURCES "${_korvale_root}/src/engines/onnx/onnx.cpp" "${_korvale_root}/src/engines/onnx/tensor.cpp"
  INCLUDES "${_p}/include"
  LIBS korvale_onnxruntime)

unset(_p)

set(KORVALE_ENGINE_LIBRARIES korvale_whisper korvale_llama korvale_onnx)
# The program's side: handles that load the facades above on first use, and
# the plain types both sides share.
set(KORVALE_ENGINE_HANDLE_SOURCES
  "${_korvale_root}/src/engines/checked_file.cpp"
  "${_korvale_root}/src/engines/whisper/whisper_handle.cpp"
  "${_korvale_root}/src/engines/whisper/model_file.cpp"
  "${_korvale_root}/src/engines/llama/llama_handle.cpp"
  "${_korvale_root}/src/engines/llama/utf8_decoder.cpp"
  "${_korvale_root}/src/engines/onnx/onnx_handle.cpp"
  "${_korvale_root}/src/engines/onnx/tensor.cpp")
