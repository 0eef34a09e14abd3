# Extra libraries that individual modules need. Each module that brings in a
# new system library adds its find step and link line here, so korvale_core
# links everything from one place.

# libcurl: the updater plugin's HTTP client.
find_package(CURL REQUIRED)

# libsystemd: the login manager's idle inhibitors (keep-awake while hosting).
find_package(PkgConfig REQUIRED)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

function(korvale_link_extra_deps target)
  target_link_libraries(${target} PUBLIC CURL::libcurl PkgConfig::SYSTEMD)
endfunction()
