# Installation: the bundle under <prefix>/lib/keylooms, a `keylooms` command, the desktop
# entry, the document type and the icons; CPack turns the same into a Debian package.
#
#   cmake --install build --prefix ~/.local
#   cpack --config build/CPackConfig.cmake -G DEB -B build/package
include(GNUInstallDirs)

set(KL_INSTALL_BUNDLE lib/keylooms/Keylooms.app)

install(TARGETS Keylooms VLInstaller VLRelaunchTool kl-log kl-hdiutil
  RUNTIME DESTINATION ${KL_INSTALL_BUNDLE}/Contents/MacOS COMPONENT keylooms)
install(FILES ${KL_BUNDLE_DIR}/Contents/Info.plist DESTINATION ${KL_INSTALL_BUNDLE}/Contents COMPONENT keylooms)
install(DIRECTORY ${KL_BUNDLE_DIR}/Contents/Resources DESTINATION ${KL_INSTALL_BUNDLE}/Contents COMPONENT keylooms)

# The command: a relative link to the program, which finds its bundle from its own
# (resolved) path.
set(KL_COMMAND_LINK ${CMAKE_BINARY_DIR}/install/keylooms)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install)
file(CREATE_LINK ../lib/keylooms/Keylooms.app/Contents/MacOS/Keylooms ${KL_COMMAND_LINK} SYMBOLIC)
install(FILES ${KL_COMMAND_LINK} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT keylooms)

# The desktop entry runs the installed command; its path is known only when installing
# (cmake --install --prefix may choose another prefix than the configured one).
install(CODE "
  set(KL_DESKTOP_TEMPLATE \"${PROJECT_SOURCE_DIR}/resources/linux/com.korvane.Keylooms.desktop.in\")
  set(KL_DESKTOP_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(KL_DESKTOP_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(KL_DESKTOP_STAGING \"${CMAKE_BINARY_DIR}/install\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/InstallDesktopEntry.cmake\")
" COMPONENT keylooms)
install(FILES ${PROJECT_SOURCE_DIR}/resources/linux/com.korvane.Keylooms.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages COMPONENT keylooms)

install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/com.korvane.Keylooms.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT keylooms)
foreach(size IN LISTS KL_ICON_SIZES)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/hicolor/${size}x${size}/com.korvane.Keylooms.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT keylooms)
endforeach()

# A direct install refreshes the desktop's caches of the prefix; a package leaves that to
# the system's own triggers.
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    find_program(KL_UPDATE_MIME update-mime-database)
    find_program(KL_UPDATE_DESKTOP update-desktop-database)
    if(KL_UPDATE_MIME)
      execute_process(COMMAND \${KL_UPDATE_MIME} \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/mime\"
        OUTPUT_QUIET ERROR_QUIET)
    endif()
    if(KL_UPDATE_DESKTOP)
      execute_process(COMMAND \${KL_UPDATE_DESKTOP} -q \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\"
        OUTPUT_QUIET ERROR_QUIET)
    endif()
  endif()
" COMPONENT keylooms)

# The Debian package.
set(CPACK_PACKAGE_NAME keylooms)
set(CPACK_PACKAGE_VENDOR "Korvane")
set(CPACK_PACKAGE_CONTACT "Korvane <support@korvane.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keyboard shortcuts for the menu items of your applications")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's platform plugins are a package of their own, which no library dependency names.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dbus-user-session, desktop-file-utils, shared-mime-info")
set(CPACK_STRIP_FILES ON)
include(CPack)
