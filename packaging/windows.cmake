# The Windows edition: one folder that runs from anywhere, as windeployqt would lay it out. The
# three programs; the Qt DLLs they link and the plugins they load (the windows platform for the
# window, offscreen for the window without a screen as the tests run it, the native style, ICO
# images for the icon); Qt's Chinese texts for the standard buttons; the mingw runtime; the header
# image; the tool's licence and those of what it carries, and a short README. Packed as a zip, and
# as an installer when NSIS is at hand.

get_filename_component(snc_qt_prefix "${Qt6_DIR}/../../.." ABSOLUTE)
set(snc_mingw_runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)

install(TARGETS serial-net-config serial-net-cli serial-net-device RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/logo/logo_blue.png DESTINATION logo)
foreach(module Core Gui Widgets Network)
    install(FILES ${snc_qt_prefix}/bin/Qt6${module}.dll DESTINATION .)
endforeach()
install(FILES ${snc_qt_prefix}/plugins/platforms/qwindows.dll
              ${snc_qt_prefix}/plugins/platforms/qoffscreen.dll DESTINATION platforms)
install(FILES ${snc_qt_prefix}/plugins/styles/qwindowsvistastyle.dll DESTINATION styles)
install(FILES ${snc_qt_prefix}/plugins/imageformats/qico.dll DESTINATION imageformats)
# Qt looks for its translations under the prefix that qt.conf names: the folder itself.
install(FILES qt.conf DESTINATION .)
install(FILES /usr/share/qt6/translations/qtbase_zh_CN.qm DESTINATION translations)

# The mingw runtime, stripped of its symbols (libstdc++ shrinks from 23 MB to 2 MB).
set(snc_runtime_dir ${CMAKE_CURRENT_BINARY_DIR}/runtime)
set(snc_runtime_files)
foreach(dll ${snc_mingw_runtime})
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}")
        find_file(found ${dll} PATHS /usr/x86_64-w64-mingw32/lib NO_CACHE REQUIRED
                  NO_CMAKE_FIND_ROOT_PATH)
    endif()
    add_custom_command(OUTPUT ${snc_runtime_dir}/${dll}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${snc_runtime_dir}
        COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${snc_runtime_dir}/${dll} ${found}
        DEPENDS ${found} VERBATIM)
    list(APPEND snc_runtime_files ${snc_runtime_dir}/${dll})
    unset(found)
endforeach()
add_custom_target(snc_mingw_runtime ALL DEPENDS ${snc_runtime_files})
install(FILES ${snc_runtime_files} DESTINATION .)

# The tool's own licence; then the licences of the parts it carries, from the Debian packages they
# were built from.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
install(FILES /usr/share/doc/libqt6core6/copyright DESTINATION licences RENAME Qt.txt)
install(FILES /usr/share/doc/gcc-mingw-w64-base/copyright DESTINATION licences
        RENAME mingw-w64-gcc-runtime.txt)
install(FILES /usr/share/doc/mingw-w64-common/copyright DESTINATION licences
        RENAME mingw-w64-winpthreads.txt)
install(FILES /usr/share/doc/nlohmann-json3-dev/copyright DESTINATION licences
        RENAME nlohmann-json.txt)
install(FILES /usr/share/common-licenses/LGPL-3 /usr/share/common-licenses/GPL-3
        DESTINATION licences)
configure_file(README-windows.txt.in ${CMAKE_CURRENT_BINARY_DIR}/README.txt @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)

set(CPACK_PACKAGE_NAME serial-net-config)
set(CPACK_PACKAGE_VENDOR "serial-net-config maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Configuration tool for serial-to-network converter devices")
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
find_program(SNC_MAKENSIS makensis)
if(SNC_MAKENSIS)
    list(APPEND CPACK_GENERATOR NSIS64)
    set(CPACK_NSIS_EXECUTABLE ${SNC_MAKENSIS})
    set(CPACK_PACKAGE_INSTALL_DIRECTORY serial-net-config)
    set(CPACK_PACKAGE_EXECUTABLES serial-net-config "Serial-to-Network Device Configuration")
    set(CPACK_NSIS_MUI_ICON ${CMAKE_BINARY_DIR}/generated/serial-net-config.ico)
    set(CPACK_NSIS_MUI_UNIICON ${CMAKE_BINARY_DIR}/generated/serial-net-config.ico)
    set(CPACK_NSIS_INSTALLED_ICON_NAME serial-net-config.exe)
    set(CPACK_NSIS_URL_INFO_ABOUT "${SNC_WEBSITE_URL}")
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
    # A 64-bit installer for the 64-bit programs: it runs where they run (also under a wine
    # that has no 32-bit part).
    set(CPACK_NSIS_DEFINES "Target amd64-unicode")
    set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
endif()
include(CPack)
