# Installation (`cmake --install`, `make install PREFIX=...`) and the Debian package
# (`cpack -G DEB`, `make package`). Included from the top-level CMakeLists.txt after src/, so the
# program targets exist. The programs find their assets relative to themselves
# (src/server/asset_location.cpp), so any prefix works.
set(MURVEL_APP_ID org.murvelbox.Murvelbox)
set(MURVEL_PACKAGE_MAINTAINER "Murvelbox developers <dev@murvelbox.org>" CACHE STRING
  "Maintainer named in the Debian package")
set(murvel_packaging_src ${CMAKE_CURRENT_LIST_DIR})
set(murvel_packaging_out ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${murvel_packaging_out})
# Reproducible: SOURCE_DATE_EPOCH, when set, fixes both dates.
string(TIMESTAMP MURVEL_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP MURVEL_RELEASE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)

# The programs and the dashboard.
install(TARGETS murvelbox-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET murvelbox)
  install(TARGETS murvelbox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/web/ DESTINATION ${CMAKE_INSTALL_DATADIR}/murvelbox/assets/web)

# The desktop entry, its icons and the AppStream metadata.
install(FILES ${murvel_packaging_src}/${MURVEL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/web/icons/icon.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${MURVEL_APP_ID}.svg)
install(FILES ${murvel_packaging_src}/icons/${MURVEL_APP_ID}-256.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME ${MURVEL_APP_ID}.png)
configure_file(${murvel_packaging_src}/${MURVEL_APP_ID}.metainfo.xml.in
  ${murvel_packaging_out}/${MURVEL_APP_ID}.metainfo.xml @ONLY)
install(FILES ${murvel_packaging_out}/${MURVEL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Compressed the way Debian ships them (gzip -9n: no name, no time stamp).
function(murvel_gzip_command input output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" murvel_gzip ${input} ${output}
    DEPENDS ${input} VERBATIM)
endfunction()

# Manual pages, from their scdoc sources.
find_program(MURVEL_SCDOC scdoc)
if(MURVEL_SCDOC)
  set(murvel_man_pages)
  foreach(page murvelbox murvelbox-server)
    set(page_source ${murvel_packaging_src}/man/${page}.1.scd)
    set(page_out ${murvel_packaging_out}/${page}.1)
    add_custom_command(OUTPUT ${page_out}
      COMMAND sh -c "\"$1\" < \"$2\" > \"$3\"" murvel_scdoc ${MURVEL_SCDOC} ${page_source} ${page_out}
      DEPENDS ${page_source} VERBATIM)
    murvel_gzip_command(${page_out} ${page_out}.gz)
    list(APPEND murvel_man_pages ${page_out}.gz)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${murvel_man_pages})
  install(FILES ${murvel_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "scdoc not found: the manual pages are not built (scripts/install-deps.sh run installs it)")
endif()

# The systemd units, written at install time so ExecStart names the installed program.
if(MURVEL_HAVE_SYSTEMD)
  set(MURVEL_SERVICE_TYPE notify)
else()
  set(MURVEL_SERVICE_TYPE exec)
endif()
install(CODE "
  set(murvel_units_src \"${murvel_packaging_src}/systemd\")
  set(murvel_units_out \"${murvel_packaging_out}/units\")
  set(MURVEL_SERVICE_TYPE ${MURVEL_SERVICE_TYPE})
  set(murvel_bindir \"${CMAKE_INSTALL_BINDIR}\")")
install(SCRIPT ${murvel_packaging_src}/install_units.cmake)

# Debian's documentation files.
install(FILES ${murvel_packaging_src}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
set(MURVEL_DEB_VERSION ${PROJECT_VERSION}-1)
configure_file(${murvel_packaging_src}/debian/changelog.in ${murvel_packaging_out}/changelog.Debian @ONLY)
murvel_gzip_command(${murvel_packaging_out}/changelog.Debian ${murvel_packaging_out}/changelog.Debian.gz)
add_custom_target(debian_changelog ALL DEPENDS ${murvel_packaging_out}/changelog.Debian.gz)
install(FILES ${murvel_packaging_out}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package. Library dependencies come from dpkg-shlibdeps; the QML modules and the
# platform plugins the desktop program loads at run time are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME murvelbox)
set(CPACK_PACKAGE_VENDOR "Murvelbox developers")
set(CPACK_PACKAGE_CONTACT ${MURVEL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-hosted idea capture with Markdown files")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Murvelbox captures ideas on any device and keeps them as Markdown files on
your own machine. One program runs as a server (JSON API, browser dashboard,
media pipeline with transcription, user accounts, sync between servers) or as
a companion client that keeps working offline.
.
This package holds the desktop program, the headless server murvelbox-server
with its systemd service, and the browser dashboard.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MURVEL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "adduser, qt6-qpa-plugins, qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-dialogs, qml6-module-qtquick-templates, qml6-module-qtquick-window, qml6-module-qtquick-shapes, qml6-module-qtqml-workerscript, qml6-module-qtcore")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg, yt-dlp")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${murvel_packaging_src}/debian/postinst ${murvel_packaging_src}/debian/prerm ${murvel_packaging_src}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
