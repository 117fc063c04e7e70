# Installation as a desktop program: the two executables, a desktop entry that opens Spectrum
# files, the icon, the MIME types of the formats the program reads and a manual page.
include(GNUInstallDirs)

install(TARGETS orvantic orvantic-1.02 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The entry starts the program by its full path, so it works under any prefix, even one off the
# PATH; the prefix is the one of the install (cmake --install --prefix), not of the configuration.
install(CODE "
  set(ORVANTIC_INSTALL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/data/desktop/orvantic.desktop.in\" \"${CMAKE_BINARY_DIR}/orvantic.desktop\" @ONLY)
")
install(FILES ${CMAKE_BINARY_DIR}/orvantic.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/desktop/orvantic.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES data/desktop/orvantic-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME orvantic.xml)
install(FILES data/desktop/orvantic.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES data/desktop/orvantic-1.02.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The game catalogue the setup builds beside the programs, in the data folder where an installed
# program looks for it when none lies beside itself.
install(FILES ${CMAKE_BINARY_DIR}/Orvantic.db DESTINATION ${CMAKE_INSTALL_DATADIR}/orvantic OPTIONAL)

# A direct install refreshes the desktop's caches, so a double-click finds the program at once;
# a staged one (DESTDIR, for a package) leaves that to the package's own scripts.
install(CODE [[
  if(NOT "$ENV{DESTDIR}")
    set(share "${CMAKE_INSTALL_PREFIX}/share")
    find_program(update_mime update-mime-database)
    find_program(update_desktop update-desktop-database)
    find_program(update_icons gtk-update-icon-cache)
    if(update_mime)
      execute_process(COMMAND ${update_mime} "${share}/mime")
    endif()
    if(update_desktop)
      execute_process(COMMAND ${update_desktop} -q "${share}/applications")
    endif()
    if(update_icons)
      execute_process(COMMAND ${update_icons} -q -t "${share}/icons/hicolor")
    endif()
  endif()
]])
