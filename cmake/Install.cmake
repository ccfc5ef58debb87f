# What `cmake --install` puts under the prefix: the tool and its manual page, the library with its
# headers, the CMake package and the pkg-config file, the README and the licence.
include(CMakePackageConfigHelpers)

set(PNGBLACK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pngblack)
set(PNGBLACK_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET pngblack)
  install(TARGETS pngblack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  configure_file(${PROJECT_SOURCE_DIR}/doc/pngblack.1.in ${PROJECT_BINARY_DIR}/doc/pngblack.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/doc/pngblack.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(TARGETS png EXPORT pngblackTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Consumers keep writing #include "png/PngImage.h": the tree's own include root sits under
# include/pngblack. The codec and graphics internals stay out.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/png/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pngblack/png
  FILES_MATCHING PATTERN "*.h" PATTERN codec EXCLUDE PATTERN graphics EXCLUDE)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pngblack/platform
  FILES_MATCHING PATTERN "*.h")

install(EXPORT pngblackTargets NAMESPACE pngblack:: DESTINATION ${PNGBLACK_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/pngblackConfig.cmake.in
  ${PROJECT_BINARY_DIR}/pngblackConfig.cmake INSTALL_DESTINATION ${PNGBLACK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pngblackConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/pngblackConfig.cmake ${PROJECT_BINARY_DIR}/pngblackConfigVersion.cmake
  DESTINATION ${PNGBLACK_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so any --prefix (or a moved tree) works.
file(RELATIVE_PATH PNGBLACK_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${PNGBLACK_PKGCONFIG_DIR} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" PNGBLACK_PC_TO_PREFIX "${PNGBLACK_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/pngblack.pc.in ${PROJECT_BINARY_DIR}/pngblack.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pngblack.pc DESTINATION ${PNGBLACK_PKGCONFIG_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
