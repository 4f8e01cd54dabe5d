# Writes the release library's linker version script from the TAMSEL_EXPORT declarations of the
# installed headers (cmake/public-exports.sh), so the exports follow the headers. CMake configures
# again whenever a header changes.
function(tamsel_write_version_script out)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/tamsel/*.h)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/public-exports.sh)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/cmake/public-exports.sh ${PROJECT_SOURCE_DIR}/include
    OUTPUT_VARIABLE declarations RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cmake/public-exports.sh could not read the public headers")
  endif()
  string(REPLACE "\n" ";" declarations "${declarations}")
  set(c_names "")
  set(cxx_names "")
  foreach(declaration IN LISTS declarations)
    if(declaration MATCHES "^c (.+)$")
      string(APPEND c_names "    ${CMAKE_MATCH_1};\n")
    elseif(declaration MATCHES "^cxx (.+)$")
      string(APPEND cxx_names "      tamsel::${CMAKE_MATCH_1}*;\n")
    elseif(declaration MATCHES "^class (.+)$")
      set(class "tamsel::${CMAKE_MATCH_1}")
      string(APPEND cxx_names "      ${class}::*;\n      \"typeinfo for ${class}\";\n"
        "      \"typeinfo name for ${class}\";\n      \"vtable for ${class}\";\n")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${out} CONTENT
"/* Generated from the TAMSEL_EXPORT declarations of include/tamsel (cmake/TamselExports.cmake).
 * Everything else, the test seams and internal helpers included, stays inside the library. */
TAMSELTRACE_1 {
  global:
${c_names}    extern \"C++\" {
${cxx_names}    };
  local:
    *;
};
" @ONLY)
endfunction()
