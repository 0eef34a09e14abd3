# Extra libraries that individual modules need. Each module that brings in a
# new system library adds its own block here (find step + one list(APPEND)),
# so korvale_core links everything from one place and blocks never collide.
find_package(PkgConfig REQUIRED)
set(KORVALE_EXTRA_LIBS "")

# Links `library` into those of the named targets that exist. Called deferred,
# once the whole tree is read: the tests and benchmarks are made after this file.
function(korvale_link_direct library)
  foreach(_t IN LISTS ARGN)
    if(TARGET ${_t})
      target_link_libraries(${_t} PRIVATE ${library})
    endif()
  endforeach()
endfunction()

# libcurl: HTTP for the cloud providers, the account backend, model downloads
# and the updater, and the one URL parser. Headers only: the program loads it
# on the first request or URL (src/util/curl_library.cpp).
find_package(CURL REQUIRED)
add_library(korvale_curl_headers INTERFACE)
target_include_directories(korvale_curl_headers SYSTEM INTERFACE
                           $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)
list(APPEND KORVALE_EXTRA_LIBS korvale_curl_headers)

# libsystemd: the login manager's idle inhibitors (keep-awake while hosting).
# Headers only: the program loads it when it first asks for one
# (src/platform/linux/sd_bus_library.cpp).
pkg_check_modules(SYSTEMD REQUIRED libsystemd)
add_library(korvale_systemd_headers INTERFACE)
target_include_directories(korvale_systemd_headers SYSTEM INTERFACE ${SYSTEMD_INCLUDE_DIRS})
list(APPEND KORVALE_EXTRA_LIBS korvale_systemd_headers)

# Image codecs and scaling: libpng, libjpeg-turbo, libwebp, stb_image_resize.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
pkg_check_modules(KORVALE_WEBP REQUIRED IMPORTED_TARGET libwebp)
find_library(KORVALE_STB_LIBRARY stb REQUIRED)
list(APPEND KORVALE_EXTRA_LIBS PNG::PNG JPEG::JPEG PkgConfig::KORVALE_WEBP ${KORVALE_STB_LIBRARY})

# libarchive (with bzip2): unpacking downloaded model bundles (.tar.bz2).
# Headers only: the program loads it when it first unpacks one
# (src/modules/models/downloader/archive_library.cpp). The tests that build
# bundles (tests/support/bundle.hpp) call libarchive themselves.
find_package(LibArchive REQUIRED)
add_library(korvale_archive_headers INTERFACE)
target_include_directories(korvale_archive_headers SYSTEM INTERFACE ${LibArchive_INCLUDE_DIRS})
list(APPEND KORVALE_EXTRA_LIBS korvale_archive_headers)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL korvale_link_direct LibArchive::LibArchive test_models test_speech)

# simdjson: fast parsing of board scenes on every save.
find_package(simdjson REQUIRED)
list(APPEND KORVALE_EXTRA_LIBS simdjson::simdjson)

# Boost (headers only): Asio runs the IPC socket server.
find_package(Boost 1.74 REQUIRED)
list(APPEND KORVALE_EXTRA_LIBS Boost::headers)

# libavcodec (libx264 inside) and libopus: the phone's video and sound tracks.
# libavcodec and libavutil by their headers only: the program loads them when
# it makes its first video encoder (src/modules/remote/peer/av_library.cpp). The
# remote tests and the encoder benchmark call libavcodec themselves.
pkg_check_modules(KORVALE_OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(KORVALE_AV REQUIRED IMPORTED_TARGET libavcodec libavutil)
add_library(korvale_av_headers INTERFACE)
target_include_directories(korvale_av_headers SYSTEM INTERFACE ${KORVALE_AV_INCLUDE_DIRS})
list(APPEND KORVALE_EXTRA_LIBS PkgConfig::KORVALE_OPUS korvale_av_headers)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL korvale_link_direct PkgConfig::KORVALE_AV test_remote bench_remote_encode)

# GStreamer's webrtcbin over libnice: the phone's WebRTC connection (and the test phone).
# The program does not link them: the connection lives in our own
# libkorvale_rtc.so (src/modules/remote/peer/rtc_gst.cpp), which the program
# loads the first time a phone connection is opened (rtc_table.hpp). It is
# built from our sources like the core (and instrumented with it), exports its
# entry point and the helpers the test phone shares with it, and keeps
# everything else hidden. The test phone (rtc_phone.cpp, in korvale_rtc_phone)
# links the library and GStreamer directly: korvale-phone and the remote tests.
pkg_check_modules(KORVALE_GST REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0 gstreamer-sdp-1.0
                  gstreamer-webrtc-1.0 gstreamer-video-1.0 nice)
set(_korvale_rtc_dir ${CMAKE_SOURCE_DIR}/src/modules/remote/peer)
# Left out of korvale_core: they are built into the two libraries below.
set(KORVALE_RTC_OWN_SOURCES ${_korvale_rtc_dir}/rtc_gst.cpp ${_korvale_rtc_dir}/rtc_phone.cpp)
add_library(korvale_rtc SHARED ${_korvale_rtc_dir}/rtc_gst.cpp ${_korvale_rtc_dir}/rtc_codec.cpp)
target_include_directories(korvale_rtc PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(korvale_rtc
  PRIVATE PkgConfig::KORVALE_GST nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)
target_compile_options(korvale_rtc PRIVATE ${KORVALE_WARNINGS})
set_target_properties(korvale_rtc PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  BUILD_RPATH "\$ORIGIN"
  INSTALL_RPATH "\$ORIGIN")
target_link_options(korvale_rtc PRIVATE "LINKER:--exclude-libs,ALL" "LINKER:--no-undefined")
add_library(korvale_rtc_phone STATIC ${_korvale_rtc_dir}/rtc_phone.cpp)
target_compile_options(korvale_rtc_phone PRIVATE ${KORVALE_WARNINGS})
# GStreamer privately, so that its compile flags stay out of the tests that
# link the phone (they share the tests' precompiled header).
target_link_libraries(korvale_rtc_phone PUBLIC korvale_rtc korvale_core PRIVATE PkgConfig::KORVALE_GST)
unset(_korvale_rtc_dir)
function(korvale_link_direct_rtc)
  # Built with the program, which finds it in build/lib.
  add_dependencies(korvale_core korvale_rtc)
  foreach(_t IN ITEMS korvale-phone test_remote)
    if(TARGET ${_t})
      target_link_libraries(${_t} PRIVATE korvale_rtc_phone)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL korvale_link_direct_rtc)

# libogg: the Ogg pages of cloud transcription uploads (their Opus comes from the block above).
pkg_check_modules(KORVALE_OGG REQUIRED IMPORTED_TARGET ogg)
list(APPEND KORVALE_EXTRA_LIBS PkgConfig::KORVALE_OGG)

# OpenSSL's TLS: the hub's signalling WebSocket (wss).
list(APPEND KORVALE_EXTRA_LIBS OpenSSL::SSL)

# libqrencode: the pairing QR code.
pkg_check_modules(KORVALE_QR REQUIRED IMPORTED_TARGET libqrencode)
list(APPEND KORVALE_EXTRA_LIBS PkgConfig::KORVALE_QR)

# utf8proc: Unicode case mapping and character classes (board library search).
pkg_check_modules(KORVALE_UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
list(APPEND KORVALE_EXTRA_LIBS PkgConfig::KORVALE_UTF8PROC)

# FFTW3 (single precision): the speech models' mel front end. Headers only:
# the program loads it when it makes its first transform plan
# (src/util/fftw_library.cpp). The front end's benchmark calls it itself.
pkg_check_modules(KORVALE_FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
add_library(korvale_fftw_headers INTERFACE)
target_include_directories(korvale_fftw_headers SYSTEM INTERFACE ${KORVALE_FFTW3F_INCLUDE_DIRS})
list(APPEND KORVALE_EXTRA_LIBS korvale_fftw_headers)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL korvale_link_direct PkgConfig::KORVALE_FFTW3F bench_speech_frontend)
# The front end's loops (window, power, filterbank) vectorise at -O3. Sanitizer
# builds keep their own level: GCC 12 crashes on this file at -O3 with
# -fsanitize=address,undefined.
if(KORVALE_SANITIZE STREQUAL "")
  set_source_files_properties(${CMAKE_SOURCE_DIR}/src/engines/speechpack/audio.cpp PROPERTIES COMPILE_OPTIONS "-O3")
endif()

# The board library's documents, generated into the build folder.
include(${CMAKE_CURRENT_LIST_DIR}/Library.cmake)

# Audio devices: PortAudio, with ALSA and JACK for silencing their diagnostics.
# Headers only: the program loads the libraries when a device is first used
# (src/platform/linux/portaudio_library.cpp).
pkg_check_modules(KORVALE_AUDIO REQUIRED portaudio-2.0 alsa jack)
add_library(korvale_audio_headers INTERFACE)
target_include_directories(korvale_audio_headers SYSTEM INTERFACE ${KORVALE_AUDIO_INCLUDE_DIRS})
list(APPEND KORVALE_EXTRA_LIBS korvale_audio_headers ${CMAKE_DL_LIBS})

# Xlib: the selected text of the focused application (the PRIMARY selection).
# Headers only: the program loads it when it first reads the selection
# (src/platform/linux/x11_library.cpp).
pkg_check_modules(KORVALE_X11 REQUIRED x11)
add_library(korvale_x11_headers INTERFACE)
target_include_directories(korvale_x11_headers SYSTEM INTERFACE ${KORVALE_X11_INCLUDE_DIRS})
list(APPEND KORVALE_EXTRA_LIBS korvale_x11_headers)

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

# libsndfile (tests only): reads back the WAV files the recordings library writes.
pkg_check_modules(KORVALE_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL korvale_link_direct PkgConfig::KORVALE_SNDFILE test_recordings)

function(korvale_link_extra_deps target)
  target_link_libraries(${target} PUBLIC ${KORVALE_EXTRA_LIBS})
  korvale_add_board_library(${target})
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated/korvale_cues.inc)
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated)
endfunction()

# ffmpeg (a program, not linked): the video pipeline runs it for frames and
# sound tracks; the video tests run it to make their clips.
find_program(KORVALE_FFMPEG ffmpeg)
if(NOT KORVALE_FFMPEG)
  message(WARNING "ffmpeg not found: video import and its tests need it (scripts/bootstrap installs it)")
endif()
