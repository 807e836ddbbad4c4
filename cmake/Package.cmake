# The Debian package of the application, made by cpack -G DEB from the release
# build (scripts/package): what an install puts under /usr, without the
# stand-in server's component, with what Debian asks of a package beside it
# (packaging/: the copyright, the Debian changelog, lintian's overrides), and the dependencies
# that dpkg-shlibdeps reads from the binaries plus those it cannot see.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel-connect)
set(CPACK_PACKAGE_VENDOR Quorvel)
set(CPACK_PACKAGE_CONTACT "Quorvel Connect maintainers <connect@quorvel.com>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.quorvel.com/)
# The Debian revision of this packaging of the version: the top entry of
# packaging/changelog.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "client for an end-to-end-encrypted cloud file store
Quorvel Connect keeps, transfers and shares files in an end-to-end-encrypted
cloud store. Names, sizes, dates and thumbnails are encrypted before they
leave the computer, and the password never does.
.
The user browses the local folder and the remote tree side by side, uploads
and downloads files and folders, copies, moves, renames and deletes remote
items, and shares files with other users, who are trusted by reading their
QR code with a camera. Thumbnails of pictures, videos and PDF documents are
made by a helper program that runs each decoder in a confined process.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped as a Debian package is: the symbols (a library's exported ones
# stay), then the sections that only say what built the binaries (.comment,
# .note), which CPack's strip keeps.
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianSections.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's own libraries, for dpkg-shlibdeps to find beside the program.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/comm ${CMAKE_BINARY_DIR}/securestore)
# What the binaries do not name but the program needs or uses at run time.
# The library verifies every server by the system's CA bundle. The camera
# opens through Qt Multimedia's GStreamer backend (in libqt6multimedia6),
# whose source and converters come from GStreamer's plugin sets; the
# credentials are kept by a Secret Service; the fingerprint login asks the
# fingerprint daemon; a Wayland session needs Qt's Wayland platform plugin
# (without it the program runs through XWayland). The program works without
# each of these, less completely.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gnome-keyring, fprintd, qt6-wayland")
# Everything of the install but the stand-in server, and the files only the
# package carries (component debian).
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/" "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")

# packaging/: the copyright of what the package holds, for any install; the
# Debian changelog, compressed as Debian keeps it, and the lintian overrides,
# for the package only.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvel-connect)
set(debian_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.Debian)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${debian_changelog} COPYONLY)
quorvel_gzip(quorvel-connect-debian-changelog ${debian_changelog})
install(FILES ${debian_changelog}.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvel-connect
        COMPONENT debian EXCLUDE_FROM_ALL)
# The lintian warnings that do not apply to this package, each with its reason.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME quorvel-connect COMPONENT debian EXCLUDE_FROM_ALL)
include(CPack)
