# `cpack -G DEB` in the build folder: one Debian package holding everything `cmake --install` puts
# in place, under /usr.
set(PNGBLACK_DEB_MAINTAINER "The pngblack authors" CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME pngblack)
set(CPACK_PACKAGE_VENDOR "The pngblack authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "blackens the colour of fully transparent pixels in PNG images")
set(CPACK_PACKAGE_DESCRIPTION
  "pngblack reads a PNG image, sets the colour of every fully transparent pixel to black and writes the
image again with the row filter and zlib level given on the command line. The package also holds its
C++ PNG library (static, or shared when so built), the headers, a CMake package and a pkg-config file.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CONTACT "${PNGBLACK_DEB_MAINTAINER}")

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PNGBLACK_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The runtime dependencies (zlib, the C and C++ libraries) are read from the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Building against the library needs zlib's headers; the CMake package looks for them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zlib1g-dev")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pkgconf")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
