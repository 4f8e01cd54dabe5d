include(CMakePackageConfigHelpers)

install(TARGETS tamseltrace EXPORT TamselTraceTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/tamsel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT TamselTraceTargets NAMESPACE TamselTrace::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TamselTrace)
configure_package_config_file(cmake/TamselTraceConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TamselTraceConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TamselTrace)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TamselTraceConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TamselTraceConfig.cmake ${PROJECT_BINARY_DIR}/TamselTraceConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TamselTrace)

configure_file(cmake/tamseltrace.pc.in ${PROJECT_BINARY_DIR}/tamseltrace.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tamseltrace.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
