# Decoder plug-ins: <build>/plugins/Decoder_<tag>/Decoder_<tag>.so, no "lib"
# prefix, dependencies found beside the plug-in, and symbols bound inside the
# plug-in so that two plug-ins exporting the same names never reach each other.
function(vyx_decoder_plugin target tag)
  set(dir ${VYX_PLUGIN_OUTPUT_DIR}/Decoder_${tag})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME Decoder_${tag}
    LIBRARY_OUTPUT_DIRECTORY ${dir}
    BUILD_RPATH "$ORIGIN;${CMAKE_BINARY_DIR}/bin"
    INSTALL_RPATH "$ORIGIN")
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
endfunction()
