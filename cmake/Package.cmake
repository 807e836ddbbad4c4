# The Debian package of the application, made by cpack -G DEB from the release
# build (scripts/package): what an install puts under /usr, without the
# stand-in server's component, and the dependencies that dpkg-shlibdeps reads
# from the binaries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel-connect)
set(CPACK_PACKAGE_VENDOR Quorvel)
set(CPACK_PACKAGE_CONTACT Quorvel)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "client for an end-to-end-encrypted cloud file store")
set(CPACK_PACKAGE_DESCRIPTION "Quorvel Connect keeps, transfers and shares files in an end-to-end-encrypted
cloud store. Names, sizes, dates and thumbnails are encrypted before they
leave the computer, and the password never does.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's own libraries, for dpkg-shlibdeps to find beside the program.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/comm ${CMAKE_BINARY_DIR}/securestore)
include(CPack)
