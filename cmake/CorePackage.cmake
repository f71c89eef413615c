# Installs the shared core library with its C header, a package configuration and a pkg-config
# file, so that a C program finds it with find_package(vornak) and links vornak::core, or takes
# its flags from `pkg-config --cflags --libs vornak`.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VORNAK_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vornak)

# libvornak_core.so.<version>, with the SONAME libvornak_core.so.<major>: programs linked against
# one release keep loading the releases that the package's version file calls compatible.
set_target_properties(vornak_core PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})

install(TARGETS vornak_core EXPORT vornakTargets COMPONENT c_interface
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vornak)

# The library is installed without its debug information, which is most of its size. The
# component c_interface_debug installs that information as a file of its own in the ".debug"
# folder beside the library, where debuggers look for it by the link the stripped library keeps.
# Both components take it from the built library, and the same input gives the same file, so the
# link's checksum matches whichever is installed first.
set(VORNAK_DEBUG_FILE .debug/$<TARGET_FILE_NAME:vornak_core>.debug)
install(CODE "
  set(library \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:vornak_core>\")
  set(debug \"${CMAKE_CURRENT_BINARY_DIR}/${VORNAK_DEBUG_FILE}\")
  get_filename_component(folder \"\${debug}\" DIRECTORY)
  file(MAKE_DIRECTORY \"\${folder}\")
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"$<TARGET_FILE:vornak_core>\" \"\${debug}\"
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-unneeded --remove-section=.gnu_debuglink \"--add-gnu-debuglink=\${debug}\" \"\${library}\"
                  COMMAND_ERROR_IS_FATAL ANY)
  " COMPONENT c_interface)
install(CODE "
  set(debug \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/${VORNAK_DEBUG_FILE}\")
  get_filename_component(folder \"\${debug}\" DIRECTORY)
  file(MAKE_DIRECTORY \"\${folder}\")
  message(STATUS \"Installing: \${debug}\")
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"$<TARGET_FILE:vornak_core>\" \"\${debug}\"
                  COMMAND_ERROR_IS_FATAL ANY)
  " COMPONENT c_interface_debug EXCLUDE_FROM_ALL)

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

# The pkg-config file names the prefix relative to its own folder, so that the installed tree
# can be moved, as the package configuration can.
set(VORNAK_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH VORNAK_PKGCONFIG_TO_PREFIX /prefix/${VORNAK_PKGCONFIG_DIR} /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/vornak.pc.in ${CMAKE_BINARY_DIR}/vornak.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/vornak.pc DESTINATION ${VORNAK_PKGCONFIG_DIR} COMPONENT c_interface)
