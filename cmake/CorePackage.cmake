# Installs the shared core library with its C header and a package configuration, so that a C
# program finds it with find_package(vornak) and links vornak::core.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VORNAK_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vornak)

install(TARGETS vornak_core EXPORT vornakTargets COMPONENT c_interface
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vornak)
install(FILES
  ${PROJECT_SOURCE_DIR}/include/qvAPI.h
  ${PROJECT_SOURCE_DIR}/include/qvTypes.h
  ${PROJECT_SOURCE_DIR}/include/qvResult.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vornak COMPONENT c_interface)
install(EXPORT vornakTargets NAMESPACE vornak:: DESTINATION ${VORNAK_PACKAGE_DIR}
  COMPONENT c_interface)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vornakConfig.cmake.in
  ${CMAKE_BINARY_DIR}/vornakConfig.cmake
  INSTALL_DESTINATION ${VORNAK_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/vornakConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/vornakConfig.cmake ${CMAKE_BINARY_DIR}/vornakConfigVersion.cmake
  DESTINATION ${VORNAK_PACKAGE_DIR} COMPONENT c_interface)
