# Installing Mixora like a Linux desktop program, and packaging it as a .deb with CPack.
#
#   bin/                        mixora, the helper mixora-probe it finds beside itself, and the
#                               command-line tools
#   lib/mixora/                 the platform layer and the device libraries (a private folder: they
#                               are Mixora's own, not libraries for other programs)
#   share/mixora/               the application folder's languages, skins and samples; the program
#                               uses it when the folder it starts in holds no language file
#   share/applications/, share/metainfo/, share/icons/hicolor/   desktop entry, AppStream
#                               metadata and icon, all named by the id below
#
# Included from the top-level CMakeLists.txt after every target is defined.
include(GNUInstallDirs)

set(MIXORA_APP_ID org.mixora.Mixora)
set(MIXORA_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/mixora)

# The program finds its installed application folder at "<its folder>/../share/mixora"
# (app/AppFolders.cpp); other layouts would leave it without its languages.
file(RELATIVE_PATH mixora_bin_to_data ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/mixora)
if(NOT mixora_bin_to_data STREQUAL "../share/mixora")
    message(WARNING "Mixora looks for its application folder at <bin>/../share/mixora, "
                    "but it would be installed at <bin>/${mixora_bin_to_data}")
endif()

# Installed programs find the private libraries relative to themselves, wherever the prefix is.
file(RELATIVE_PATH mixora_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${MIXORA_PRIVATE_LIBDIR})

set(mixora_programs mixora mixora-probe mixora-decode mixora-analyze mixora-render mixora-timecode)
set(mixora_libraries mixora_platform RIVDongle TAVAPI)
foreach(program IN LISTS mixora_programs)
    if(TARGET ${program})
        set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${mixora_bin_to_lib}")
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()
foreach(library IN LISTS mixora_libraries)
    if(TARGET ${library})
        # The device libraries load the platform layer from their own folder.
        set_target_properties(${library} PROPERTIES INSTALL_RPATH "$ORIGIN")
        install(TARGETS ${library} LIBRARY DESTINATION ${MIXORA_PRIVATE_LIBDIR})
    endif()
endforeach()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/languages ${PROJECT_SOURCE_DIR}/skins ${PROJECT_SOURCE_DIR}/samples
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mixora
        PATTERN README.md EXCLUDE)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${MIXORA_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${MIXORA_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/mixora.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${MIXORA_APP_ID}.svg)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/mixora-256.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME ${MIXORA_APP_ID}.png)

# The .deb: `cpack -G DEB` in the build folder (it builds every target first, the tests too unless
# MIXORA_TESTS is off). Its dependencies come from dpkg-shlibdeps
# (package dpkg-dev), which reads the private libraries from the package itself.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mixora)
set(CPACK_PACKAGE_VENDOR "The Mixora developers")
set(CPACK_PACKAGE_CONTACT "The Mixora developers <mixora@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Two-deck DJ application")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Mixora mixes music on two decks with a mixer, equalisers, effects, sample pads, a song "
    "library, DJ controllers and timecode records, in a skinnable window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_CURRENT_BINARY_DIR}/platform ${CMAKE_CURRENT_BINARY_DIR}/rivdongle
    ${CMAKE_CURRENT_BINARY_DIR}/tavapi)
include(CPack)
