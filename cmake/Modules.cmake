# Extra libraries that individual modules need. Each module that brings in a
# new system library adds its find step and link line here, so korvale_core
# links everything from one place.
function(korvale_link_extra_deps target)
endfunction()
