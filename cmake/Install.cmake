# Installed like other Linux software: programs in bin/, the private libraries and the plug-ins
# under lib/ombrel/ (where the class registry looks from the programs), languages and the
# instrument description in share/ombrel/, the documents, a desktop entry and its icon.
# `cmake --install build --prefix P`; `cpack -G DEB` in the build folder makes the Debian package.
include(GNUInstallDirs)

# A fixed lib/ombrel (not the multiarch folder): the programs look for their plug-ins there.
set(KX_INSTALL_LIBDIR lib/ombrel)
set(KX_INSTALL_PLUGINDIR ${KX_INSTALL_LIBDIR}/plugins)
set(KX_INSTALL_SHAREDIR ${CMAKE_INSTALL_DATADIR}/ombrel)
set(KX_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/ombrel)

# Each installed file finds the libraries relative to itself: programs (bin), plug-ins
# (lib/ombrel/plugins) and the libraries (lib/ombrel), wherever the prefix is.
foreach(t ombrel ombrel-gui drav-server)
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN/../${KX_INSTALL_LIBDIR}")
    install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
foreach(t kx_automation kx_framework kx_controls drav_client)
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${t} LIBRARY DESTINATION ${KX_INSTALL_LIBDIR} NAMELINK_SKIP)
  endif()
endforeach()
foreach(t DRAVOmbrel3D DRAVOmbrel)
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN/..")
    install(TARGETS ${t} LIBRARY DESTINATION ${KX_INSTALL_PLUGINDIR})
  endif()
endforeach()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/share/lang ${PROJECT_SOURCE_DIR}/share/instrument
        DESTINATION ${KX_INSTALL_SHAREDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${KX_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${KX_INSTALL_DOCDIR}
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${KX_INSTALL_DOCDIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/share/desktop/ombrel-gui.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/share/desktop/ombrel-gui.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The Debian package: its dependencies are Debian's runtime packages, as dpkg-shlibdeps reads them
# from the programs and libraries, and the Qt platform plug-ins the programs load at run time.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ombrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Ombrel developers <ombrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "acquisition plug-ins and hosts for luminescence spectroscopy")
set(CPACK_PACKAGE_DESCRIPTION "Spectral and intensity sweeps on a scanning luminescence spectrometer: \
the plug-ins, a command-line and a desktop host, and a simulated instrument server.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/lib ${KX_PLUGIN_DIR})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
include(CPack)
