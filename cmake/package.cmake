# The Debian package of the desktop app (cpack -G DEB, or scripts/package): the
# program, its desktop entry, the icon at launcher sizes, AppStream metadata, a
# manual page and the Debian documentation files. Included from the top level once lunvo-remote exists.

set(LUNVO_PACKAGE_NAME "lunvo-remote" CACHE STRING "Debian package name")
set(LUNVO_PACKAGE_MAINTAINER "Lunvo Remote Team <support@lunvo.example>" CACHE STRING
  "Debian package maintainer: Name <address>")
set(LUNVO_PACKAGE_SUMMARY "remote-support sessions for technicians" CACHE STRING
  "one-line package description (at most 80 characters)")
set(LUNVO_PACKAGE_DESCRIPTION
  "Lunvo Remote opens the remote sessions of the Lunvo web console in tabs of one window. Connect links from the console open the app, which bridges the session pages to the desktop: clipboard, Downloads, notifications and a Session menu with the remote keyboard shortcuts."
  CACHE STRING "long package description (one paragraph, wrapped when packaged)")

# A Debian version starts with a digit and holds only [A-Za-z0-9.+~-]: the build's
# version without its leading V.
string(REGEX REPLACE "^[Vv]+" "" LUNVO_DEB_VERSION "${LUNVO_VERSION}")
if(NOT LUNVO_DEB_VERSION MATCHES "^[0-9][A-Za-z0-9.+~-]*$")
  message(FATAL_ERROR "LUNVO_VERSION ${LUNVO_VERSION} gives no valid Debian package version")
endif()
if(NOT LUNVO_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<> ]+@[^<> ]+>$")
  message(FATAL_ERROR "LUNVO_PACKAGE_MAINTAINER must read: Name <address>")
endif()

set(pkg_src "${PROJECT_SOURCE_DIR}/packaging")
set(pkg_out "${PROJECT_BINARY_DIR}/packaging")
set(app_id "com.lunvo.Remote")

# Launcher icon sizes, rendered from the page's SVG icon; 512 x 512 is the committed
# PNG that src/desktop installs. The SVG goes in as the scalable icon.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(icon_pngs "")
foreach(size 16 22 24 32 48 64 128 256)
  set(png "${pkg_out}/icons/${size}x${size}/${app_id}.png")
  add_custom_command(OUTPUT "${png}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${pkg_out}/icons/${size}x${size}"
    COMMAND "${RSVG_CONVERT}" --width ${size} --height ${size} --format png
            --output "${png}" "${PROJECT_SOURCE_DIR}/ui/app-icon.svg"
    DEPENDS "${PROJECT_SOURCE_DIR}/ui/app-icon.svg"
    COMMENT "rendering the ${size}x${size} application icon" VERBATIM)
  list(APPEND icon_pngs "${png}")
  install(FILES "${png}" DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(lunvo_icons ALL DEPENDS ${icon_pngs})
install(FILES "${PROJECT_SOURCE_DIR}/ui/app-icon.svg"
  DESTINATION share/icons/hicolor/scalable/apps RENAME ${app_id}.svg)

# AppStream metadata, so software centres list the app. The release and changelog
# dates are the build's (SOURCE_DATE_EPOCH, when set, fixes them).
string(TIMESTAMP pkg_day "%Y-%m-%d" UTC)
string(TIMESTAMP pkg_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${pkg_src}/${app_id}.metainfo.xml.in" "${pkg_out}/${app_id}.metainfo.xml" @ONLY)
install(FILES "${pkg_out}/${app_id}.metainfo.xml" DESTINATION share/metainfo)

# Debian's documentation files: the copyright file, a changelog of the version and
# the manual page (gzip -n, so the files do not change with the build time).
configure_file("${pkg_src}/changelog.in" "${pkg_out}/changelog" @ONLY)
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT "${pkg_out}/changelog.gz"
  COMMAND "${GZIP}" -9nkf "${pkg_out}/changelog"
  DEPENDS "${pkg_out}/changelog" VERBATIM)
add_custom_command(OUTPUT "${pkg_out}/lunvo-remote.1.gz"
  COMMAND "${GZIP}" -9nc "${pkg_src}/lunvo-remote.1" > "${pkg_out}/lunvo-remote.1.gz"
  DEPENDS "${pkg_src}/lunvo-remote.1")
add_custom_target(lunvo_docs ALL DEPENDS "${pkg_out}/changelog.gz" "${pkg_out}/lunvo-remote.1.gz")
install(FILES "${pkg_out}/changelog.gz" "${pkg_src}/copyright"
  DESTINATION share/doc/${LUNVO_PACKAGE_NAME})
install(FILES "${pkg_out}/lunvo-remote.1.gz" DESTINATION share/man/man1)

# The long description, wrapped to lines of at most 79 characters.
string(REGEX MATCHALL "[^ ]+" words "${LUNVO_PACKAGE_DESCRIPTION}")
set(wrapped "")
set(line "")
foreach(word IN LISTS words)
  string(LENGTH "${line} ${word}" len)
  if(line STREQUAL "")
    set(line "${word}")
  elseif(len GREATER 79)
    string(APPEND wrapped "\n${line}")
    set(line "${word}")
  else()
    string(APPEND line " ${word}")
  endif()
endforeach()
string(APPEND wrapped "\n${line}")

# Everything the package holds, for building it without the tests (scripts/package).
add_custom_target(lunvo_package DEPENDS lunvo-remote lunvo_icons lunvo_docs)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${LUNVO_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${LUNVO_DEB_VERSION}")
set(CPACK_PACKAGE_CONTACT "${LUNVO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME "${LUNVO_PACKAGE_NAME}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${LUNVO_DEB_VERSION}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUNVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${LUNVO_PACKAGE_SUMMARY}${wrapped}")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Libraries from the binary (dpkg-shlibdeps), plus what WebKit needs at run time to
# play the media of session pages, which the binary does not link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "gstreamer1.0-libav, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-gl")
# Chat and download notices need a notification service (any desktop's provides it).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "notification-daemon")
include(CPack)
