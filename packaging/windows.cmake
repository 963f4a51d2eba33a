# Windows: an NSIS installer (the programs under Program Files, a Start-menu shortcut for
# the window, an uninstaller registered with Windows) and, for the shipped 32-bit build, a
# zip of the same files. Both are made on Linux with Debian's nsis.

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(bits 64)
else()
  set(bits 32)
endif()

set(programs indicator)
if(TARGET indicator-hub)
  list(APPEND programs indicator-hub)
endif()
if(TARGET indicator-wedge)
  list(APPEND programs indicator-wedge)
endif()
install(TARGETS ${programs} RUNTIME DESTINATION .)
# Everything the packages hold and nothing else, for packages made without a full build.
add_custom_target(package_contents)
add_dependencies(package_contents ${programs})

# Plain text with Windows line ends, so that any editor shows it as written.
set(readme ${CMAKE_CURRENT_BINARY_DIR}/README.txt)
file(READ windows/README.txt readme_text)
if(TARGET indicator-hub)
  file(READ windows/README-hub.txt readme_hub_text)
  string(APPEND readme_text "${readme_hub_text}")
endif()
if(TARGET indicator-wedge)
  file(READ windows/README-wedge.txt readme_wedge_text)
  string(APPEND readme_text "${readme_wedge_text}")
endif()
file(CONFIGURE OUTPUT ${readme} CONTENT "${readme_text}" @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${readme} ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt DESTINATION .)

set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win${bits})
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Indicator")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Indicator")
set(CPACK_NSIS_DISPLAY_NAME "Indicator display")
set(CPACK_NSIS_PACKAGE_NAME "Indicator display")
# The Start menu gets a shortcut "Indicator" to indicator.exe, at the top of the folder.
set(CPACK_PACKAGE_EXECUTABLES indicator "Indicator")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_NSIS_INSTALLED_ICON_NAME indicator.exe)
# The template's uninstaller removes the product's key under Software but leaves the
# vendor's key above it; its slot for removing extra shortcuts comes later and removes that
# key too, when nothing else is in it.
set(CPACK_NSIS_DELETE_ICONS_EXTRA "DeleteRegKey /ifempty SHCTX \"Software\\${CPACK_PACKAGE_VENDOR}\"")
# The installer's own code, set in the template's slot ahead of any code: Unicode, and for
# the 64-bit build 64-bit, so that it installs into the 64-bit Program Files and registers
# in the 64-bit registry.
if(bits EQUAL 64)
  set(CPACK_NSIS_DEFINES "Target amd64-unicode")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_GENERATOR NSIS)
else()
  set(CPACK_NSIS_DEFINES "Unicode true")
  set(CPACK_GENERATOR NSIS ZIP)
endif()

# The hub as a Windows service, offered by a page of the installer (and /SERVICE when
# silent); the example configuration goes to %ProgramData%\Indicator, with Windows line ends.
if(TARGET indicator-hub)
  set(hub_example ${CMAKE_CURRENT_BINARY_DIR}/hub.toml)
  configure_file(windows/hub.toml ${hub_example} COPYONLY)
  file(READ ${hub_example} hub_example_text)
  file(CONFIGURE OUTPUT ${hub_example} CONTENT "${hub_example_text}" NEWLINE_STYLE CRLF)
  string(APPEND CPACK_NSIS_DEFINES "
  !define HUB_EXAMPLE_CONFIG \"${hub_example}\"
  !include \"${CMAKE_CURRENT_SOURCE_DIR}/windows/service.nsh\"")
  # The template's slot for a page before the files are installed.
  string(APPEND CPACK_NSIS_PAGE_COMPONENTS "Page custom HubServicePage HubServicePageLeave\n")
  string(APPEND CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "!insertmacro HubServiceBeforeInstall\n")
  string(APPEND CPACK_NSIS_EXTRA_INSTALL_COMMANDS "!insertmacro HubServiceInstall\n")
  string(APPEND CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "!insertmacro HubServiceUninstall\n")
endif()

# indicator-wedge: offered to start at logon by a page of the installer (and /WEDGE when
# silent), with a Start-menu shortcut of its own.
if(TARGET indicator-wedge)
  list(APPEND CPACK_PACKAGE_EXECUTABLES indicator-wedge "Indicator wedge (types weights)")
  string(APPEND CPACK_NSIS_DEFINES "
  !include \"${CMAKE_CURRENT_SOURCE_DIR}/windows/wedge.nsh\"")
  string(APPEND CPACK_NSIS_PAGE_COMPONENTS "Page custom WedgePage WedgePageLeave\n")
  string(APPEND CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "!insertmacro WedgeBeforeInstall\n")
  string(APPEND CPACK_NSIS_EXTRA_INSTALL_COMMANDS "!insertmacro WedgeInstall\n")
  string(APPEND CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "!insertmacro WedgeUninstall\n")
endif()

include(CPack)
