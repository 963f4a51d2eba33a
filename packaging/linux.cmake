# The Debian package, indicator_VERSION_ARCH.deb: the programs, their manual pages, the
# desktop entry with its icons, and for the hub its service, its account and an example
# configuration.

find_program(INDICATOR_SCDOC scdoc)
find_program(INDICATOR_RSVG_CONVERT rsvg-convert)
if(NOT INDICATOR_SCDOC OR NOT INDICATOR_RSVG_CONVERT)
  message(STATUS "No Debian package: it needs scdoc and rsvg-convert (scripts/bootstrap.sh package)")
  return()
endif()

set(programs indicator indicator-sim)
if(TARGET indicator-hub)
  list(APPEND programs indicator-hub)
endif()
if(TARGET indicator-wedge)
  list(APPEND programs indicator-wedge)
endif()
install(TARGETS ${programs} RUNTIME DESTINATION bin)

# Manual pages: scdoc source with the version filled in, compressed as Debian wants them.
set(man_pages)
foreach(program IN LISTS programs)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1.scd)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1.gz)
  configure_file(man/${program}.1.scd ${source} @ONLY)
  add_custom_command(
    OUTPUT ${page}
    COMMAND sh -c "${INDICATOR_SCDOC} < \"$1\" | gzip -9n > \"$2\"" sh ${source} ${page}
    DEPENDS ${source}
    COMMENT "Manual page ${program}(1)"
    VERBATIM)
  list(APPEND man_pages ${page})
endforeach()
install(FILES ${man_pages} DESTINATION share/man/man1)

# The icon: the drawing, and the sizes desktops look for, rendered from it.
set(icons)
foreach(size 16 22 24 32 48 64 128 256)
  set(icon ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}/indicator.png)
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}
    COMMAND ${INDICATOR_RSVG_CONVERT} -w ${size} -h ${size}
            ${CMAKE_CURRENT_SOURCE_DIR}/icons/indicator.svg -o ${icon}
    DEPENDS icons/indicator.svg
    COMMENT "Icon ${size}x${size}"
    VERBATIM)
  list(APPEND icons ${icon})
  install(FILES ${icon} DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES icons/indicator.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES linux/indicator.desktop DESTINATION share/applications)
if(TARGET indicator-wedge)
  install(FILES linux/indicator-wedge.desktop DESTINATION share/applications)
endif()

# The package's own documents. Debian's changelog is dated with the day of the configure
# run (of SOURCE_DATE_EPOCH when set), so that it is not rebuilt at every run, and it is
# compressed without a time stamp.
string(TIMESTAMP INDICATOR_CHANGELOG_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
configure_file(linux/changelog.in changelog @ONLY)
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${changelog}
  COMMAND sh -c "gzip -9nc < \"$1\" > \"$2\"" sh ${CMAKE_CURRENT_BINARY_DIR}/changelog ${changelog}
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog
  COMMENT "Debian changelog"
  VERBATIM)
install(FILES linux/copyright ${changelog} DESTINATION share/doc/indicator)

add_custom_target(package_files ALL DEPENDS ${man_pages} ${icons} ${changelog})
# Everything the package holds and nothing else, for a package made without a full build.
add_custom_target(package_contents)
add_dependencies(package_contents ${programs} package_files)

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt finds its platform plugins only at run time, so no library dependency names them.
set(depends qt6-qpa-plugins)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION [[
indicator shows the latest reading of a weighing indicator that streams its
weight as text lines over a serial port, in a small window with a port and a
line speed to pick. indicator-sim plays such an indicator on a pseudo-terminal,
to try the programs without a device.]])

if(TARGET indicator-hub)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "\n" [[
indicator-hub reads many indicators at once, kept connected through unplugging,
and serves their readings over HTTP and WebSocket with a dashboard page, to
MQTT brokers and into CSV logs; it comes with a systemd service.]])
  install(FILES linux/indicator-hub.service DESTINATION /lib/systemd/system)
  install(FILES linux/hub.toml DESTINATION /etc/indicator PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/conffiles "/etc/indicator/hub.toml\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      ${CMAKE_CURRENT_BINARY_DIR}/conffiles
      ${CMAKE_CURRENT_SOURCE_DIR}/linux/postinst
      ${CMAKE_CURRENT_SOURCE_DIR}/linux/prerm
      ${CMAKE_CURRENT_SOURCE_DIR}/linux/postrm)
  # The maintainer scripts make and remove the service's account.
  string(APPEND depends ", adduser")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS ${depends})

include(CPack)
