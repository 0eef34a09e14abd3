# Extra libraries that individual modules need. Each module that brings in a
# new system library adds its find step and link line here, so korvale_core
# links everything from one place.

# libcurl: the updater plugin's HTTP client.
find_package(CURL REQUIRED)

# simdjson: fast parsing of board scenes on every save.
find_package(simdjson REQUIRED)

function(korvale_link_extra_deps target)
  target_link_libraries(${target} PUBLIC CURL::libcurl)
  target_link_libraries(${target} PRIVATE simdjson::simdjson)
endfunction()
