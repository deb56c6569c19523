# VYX_SANITIZE="address;undefined" or "thread" instruments every target.
if(VYX_SANITIZE)
  string(REPLACE ";" "," _vyx_san "${VYX_SANITIZE}")
  add_compile_options(-fsanitize=${_vyx_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${_vyx_san})
  message(STATUS "Sanitizers: ${_vyx_san}")
endif()
