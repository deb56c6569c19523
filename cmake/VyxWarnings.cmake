# Warnings for our own code: vyx_warnings(target)
function(vyx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
