# Extra libraries that individual modules need. Each module that brings in a
# new system library adds its find step and link line here, so korvale_core
# links everything from one place.

# libcurl: the updater plugin's HTTP client.
find_package(CURL REQUIRED)

# Image codecs and scaling: libpng, libjpeg-turbo, libwebp, stb_image_resize.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(KORVALE_WEBP REQUIRED IMPORTED_TARGET libwebp)
find_library(KORVALE_STB_LIBRARY stb REQUIRED)

function(korvale_link_extra_deps target)
  target_link_libraries(${target} PUBLIC CURL::libcurl)
  target_link_libraries(${target} PUBLIC PNG::PNG JPEG::JPEG PkgConfig::KORVALE_WEBP ${KORVALE_STB_LIBRARY})
endfunction()
