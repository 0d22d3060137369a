# Writes the desktop entry at install time, its Exec the installed `keylooms` command.
# Set by the caller: KL_DESKTOP_TEMPLATE, KL_DESKTOP_BINDIR, KL_DESKTOP_DATADIR, KL_DESKTOP_STAGING
# (a folder of the build tree for the configured file).
set(KEYLOOMS_EXEC "${CMAKE_INSTALL_PREFIX}/${KL_DESKTOP_BINDIR}/keylooms")
if(KEYLOOMS_EXEC MATCHES "[ \t\"'\\\\$`]")
  message(FATAL_ERROR "The install prefix must not hold blanks, quotes, \\ , $ or `: ${CMAKE_INSTALL_PREFIX}")
endif()
# file(INSTALL) puts DESTDIR (a package's staging folder) in front itself.
set(destination "${CMAKE_INSTALL_PREFIX}/${KL_DESKTOP_DATADIR}/applications")
configure_file("${KL_DESKTOP_TEMPLATE}" "${KL_DESKTOP_STAGING}/com.korvane.Keylooms.desktop" @ONLY)
file(INSTALL "${KL_DESKTOP_STAGING}/com.korvane.Keylooms.desktop" DESTINATION "${destination}")
