# Extra libraries that individual modules need. Each module that brings in a
# new system library adds its find step and link line here, so korvale_core
# links everything from one place.

# libcurl: the updater plugin's HTTP client.
find_package(CURL REQUIRED)

# Audio devices: PortAudio, with ALSA and JACK for silencing their diagnostics.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KORVALE_AUDIO REQUIRED IMPORTED_TARGET portaudio-2.0 alsa jack)

# The cue sounds, generated at build time into generated/korvale_cues.inc.
add_executable(korvale-cue-gen ${CMAKE_CURRENT_LIST_DIR}/cue_gen.cpp)
set_target_properties(korvale-cue-gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/build-tools)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/korvale_cues.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND korvale-cue-gen ${CMAKE_BINARY_DIR}/generated/korvale_cues.inc
  DEPENDS korvale-cue-gen
  COMMENT "Generating the cue sounds"
  VERBATIM)

function(korvale_link_extra_deps target)
  target_link_libraries(${target} PUBLIC CURL::libcurl PkgConfig::KORVALE_AUDIO)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated/korvale_cues.inc)
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated)
endfunction()
