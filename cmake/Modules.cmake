# Extra libraries that individual modules need. Each module that brings in a
# new system library adds its own block here (find step + one list(APPEND)),
# so korvale_core links everything from one place and blocks never collide.
find_package(PkgConfig REQUIRED)
set(KORVALE_EXTRA_LIBS "")

# libcurl: the updater plugin's HTTP client.
find_package(CURL REQUIRED)
list(APPEND KORVALE_EXTRA_LIBS CURL::libcurl)

# libsystemd: the login manager's idle inhibitors (keep-awake while hosting).
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
list(APPEND KORVALE_EXTRA_LIBS PkgConfig::SYSTEMD)

# Image codecs and scaling: libpng, libjpeg-turbo, libwebp, stb_image_resize.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
pkg_check_modules(KORVALE_WEBP REQUIRED IMPORTED_TARGET libwebp)
find_library(KORVALE_STB_LIBRARY stb REQUIRED)
list(APPEND KORVALE_EXTRA_LIBS PNG::PNG JPEG::JPEG PkgConfig::KORVALE_WEBP ${KORVALE_STB_LIBRARY})

# libarchive (with bzip2): unpacking downloaded model bundles (.tar.bz2).
find_package(LibArchive REQUIRED)
list(APPEND KORVALE_EXTRA_LIBS LibArchive::LibArchive)

# simdjson: fast parsing of board scenes on every save.
find_package(simdjson REQUIRED)
list(APPEND KORVALE_EXTRA_LIBS simdjson::simdjson)

# Boost (headers only): Asio runs the IPC socket server.
find_package(Boost 1.74 REQUIRED)
list(APPEND KORVALE_EXTRA_LIBS Boost::headers)

# libavcodec (libx264 inside) and libopus: the phone's video and sound tracks.
pkg_check_modules(KORVALE_AV REQUIRED IMPORTED_TARGET libavcodec libavutil opus)
list(APPEND KORVALE_EXTRA_LIBS PkgConfig::KORVALE_AV)

# libqrencode: the pairing QR code.
pkg_check_modules(KORVALE_QR REQUIRED IMPORTED_TARGET libqrencode)
list(APPEND KORVALE_EXTRA_LIBS PkgConfig::KORVALE_QR)

# utf8proc: Unicode case mapping and character classes (board library search).
pkg_check_modules(KORVALE_UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
list(APPEND KORVALE_EXTRA_LIBS PkgConfig::KORVALE_UTF8PROC)

# The board library's documents, generated into the build folder.
include(${CMAKE_CURRENT_LIST_DIR}/Library.cmake)

function(korvale_link_extra_deps target)
  target_link_libraries(${target} PUBLIC ${KORVALE_EXTRA_LIBS})
  korvale_add_board_library(${target})
endfunction()
