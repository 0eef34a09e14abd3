# Extra libraries that individual modules need. Each module that brings in a
# new system library adds its find step and link line here, so korvale_core
# links everything from one place.

# libcurl: the updater plugin's HTTP client.
find_package(CURL REQUIRED)
# Boost (headers only): Asio runs the IPC socket server.
find_package(Boost 1.74 REQUIRED)

function(korvale_link_extra_deps target)
  target_link_libraries(${target} PUBLIC CURL::libcurl Boost::headers)
endfunction()
