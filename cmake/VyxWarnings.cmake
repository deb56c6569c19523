# Warnings for our own code: vyx_warnings(target). With VYX_WERROR they fail
# the build.
function(vyx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(VYX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
