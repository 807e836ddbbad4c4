# The application on a Linux desktop, under one reverse-DNS id: its desktop
# entry, its icon in the hicolor theme and its AppStream metadata. The icon is
# drawn once, as SVG; its PNG sizes are made from it at build time, for the
# theme and for the windows' own icon (in the resources, under ":/appicon/").
# Included by app/CMakeLists.txt, whose target takes the generated files.
set(QUORVEL_DESKTOP_ID com.quorvel.connect)
set(desktop_source ${CMAKE_CURRENT_LIST_DIR})
set(desktop_icon ${desktop_source}/${QUORVEL_DESKTOP_ID}.svg)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)

set(desktop_icon_pngs "")
foreach(size 48 128 256)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/appicon/${size}x${size})
  set(png ${folder}/${QUORVEL_DESKTOP_ID}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${desktop_icon}
    DEPENDS ${desktop_icon}
    COMMENT "Drawing the application's icon at ${size} pixels"
    VERBATIM)
  list(APPEND desktop_icon_pngs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
qt_add_resources(quorvelapp "appicon" PREFIX "/appicon" BASE ${CMAKE_CURRENT_BINARY_DIR}/appicon
                 FILES ${desktop_icon_pngs})

install(FILES ${desktop_icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${desktop_source}/${QUORVEL_DESKTOP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The release it describes is the project's version.
configure_file(${desktop_source}/${QUORVEL_DESKTOP_ID}.metainfo.xml
               ${CMAKE_CURRENT_BINARY_DIR}/${QUORVEL_DESKTOP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${QUORVEL_DESKTOP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The manual page, compressed as Debian keeps them.
set(QUORVEL_HELPER_FULL_PATH ${QUORVEL_HELPER_INSTALL_FULL_DIR}/quorvel-thumbnailer)
configure_file(${desktop_source}/quorvel-connect.1.in ${CMAKE_CURRENT_BINARY_DIR}/man/quorvel-connect.1 @ONLY)
quorvel_gzip(quorvel-connect-manual ${CMAKE_CURRENT_BINARY_DIR}/man/quorvel-connect.1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/quorvel-connect.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
