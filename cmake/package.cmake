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

# The vendor's APT repository (scripts/publish-repo publishes it): the package ships
# its source (deb822, a conffile), the public key apt checks it with, and the
# unattended-upgrades snippet that takes its origin. Without a URL and a key the
# package ships none of the three: a source apt cannot verify would fail every
# `apt update` on the machine, the system's own security updates included.
set(LUNVO_APT_URL "" CACHE STRING "URL of the vendor's APT repository (http or https); empty: none")
set(LUNVO_APT_KEY "" CACHE FILEPATH "the repository's public signing key (OpenPGP, armored or binary)")
set(LUNVO_APT_SUITE "stable" CACHE STRING "the repository's suite (scripts/publish-repo --suite)")
set(LUNVO_APT_ORIGIN "Lunvo Remote" CACHE STRING "the repository's Origin (scripts/publish-repo --origin)")
set(apt_files "")
if(LUNVO_APT_URL OR LUNVO_APT_KEY)
  if(NOT LUNVO_APT_URL MATCHES "^https?://([^/:@ ]+)(:[0-9]+)?(/[^ ]*)?$")
    message(FATAL_ERROR "LUNVO_APT_URL must be an http or https URL (and LUNVO_APT_KEY set with it): '${LUNVO_APT_URL}'")
  endif()
  set(apt_site "${CMAKE_MATCH_1}")
  if(NOT LUNVO_APT_SUITE MATCHES "^[A-Za-z0-9._-]+$" OR NOT LUNVO_APT_ORIGIN MATCHES "^[A-Za-z0-9._ +-]+$")
    message(FATAL_ERROR "LUNVO_APT_SUITE and LUNVO_APT_ORIGIN: letters, digits and . _ - (and blanks, + in the origin)")
  endif()
  if(NOT EXISTS "${LUNVO_APT_KEY}")
    message(FATAL_ERROR "LUNVO_APT_KEY must name the repository's public key file (it is '${LUNVO_APT_KEY}')")
  endif()
  # The key as a binary keyring of public keys alone. A secret key given by
  # mistake would be published in every package: it stops the build instead.
  find_program(GPG gpg REQUIRED)
  set(gpg_home "${pkg_out}/apt/gnupg")
  file(REMOVE_RECURSE "${gpg_home}")
  file(MAKE_DIRECTORY "${gpg_home}")
  file(CHMOD "${gpg_home}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  execute_process(COMMAND "${GPG}" --batch --homedir "${gpg_home}" --with-colons --show-keys "${LUNVO_APT_KEY}"
    OUTPUT_VARIABLE key_listing RESULT_VARIABLE rc ERROR_QUIET)
  if(key_listing MATCHES "(^|\n)(sec|ssb):")
    message(FATAL_ERROR "LUNVO_APT_KEY ${LUNVO_APT_KEY} holds a secret key: give the public key alone (gpg --export)")
  endif()
  if(NOT rc EQUAL 0 OR NOT key_listing MATCHES "(^|\n)pub:")
    message(FATAL_ERROR "LUNVO_APT_KEY ${LUNVO_APT_KEY} holds no OpenPGP public key")
  endif()
  set(apt_keyring "${LUNVO_PACKAGE_NAME}-archive-keyring.gpg")
  execute_process(COMMAND "${GPG}" --batch --quiet --homedir "${gpg_home}" --import "${LUNVO_APT_KEY}" RESULT_VARIABLE rc ERROR_QUIET)
  execute_process(COMMAND "${GPG}" --batch --homedir "${gpg_home}" --export --export-options export-minimal
    OUTPUT_FILE "${pkg_out}/apt/${apt_keyring}" RESULT_VARIABLE rc2 ERROR_QUIET)
  file(REMOVE_RECURSE "${gpg_home}")
  if(NOT rc EQUAL 0 OR NOT rc2 EQUAL 0)
    message(FATAL_ERROR "gpg could not read the key in ${LUNVO_APT_KEY}")
  endif()
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${LUNVO_APT_KEY}")

  set(apt_sources "/etc/apt/sources.list.d/${LUNVO_PACKAGE_NAME}.sources")
  set(apt_snippet "/etc/apt/apt.conf.d/52${LUNVO_PACKAGE_NAME}-unattended-upgrades")
  configure_file("${pkg_src}/apt/sources.in" "${pkg_out}/apt/${LUNVO_PACKAGE_NAME}.sources" @ONLY)
  configure_file("${pkg_src}/apt/unattended-upgrades.in" "${pkg_out}/apt/52${LUNVO_PACKAGE_NAME}-unattended-upgrades" @ONLY)
  install(FILES "${pkg_out}/apt/${apt_keyring}" DESTINATION share/keyrings)
  install(FILES "${pkg_out}/apt/${LUNVO_PACKAGE_NAME}.sources" DESTINATION /etc/apt/sources.list.d)
  install(FILES "${pkg_out}/apt/52${LUNVO_PACKAGE_NAME}-unattended-upgrades" DESTINATION /etc/apt/apt.conf.d)
  configure_file("${pkg_src}/apt/lintian-overrides.in" "${pkg_out}/apt/lintian/${LUNVO_PACKAGE_NAME}" @ONLY)
  install(FILES "${pkg_out}/apt/lintian/${LUNVO_PACKAGE_NAME}" DESTINATION share/lintian/overrides)
  # Files under /etc are the administrator's once installed: dpkg keeps their changes.
  file(WRITE "${pkg_out}/apt/conffiles" "${apt_sources}\n${apt_snippet}\n")
  set(apt_files "${pkg_out}/apt/conffiles")
endif()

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
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${apt_files}")
include(CPack)
