# Packages made by CPack (cmake --build BUILD --target package): a Debian package of the
# tool on Linux; on Windows a zip of the one program and a short text, and an installer.
set(CPACK_PACKAGE_NAME pingtool)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_CONTACT "Corvane Ping developers <pingtool@corvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ICMP echo tool with a window and a ping-like console")
set(CPACK_STRIP_FILES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP NSIS64)
    set(CPACK_PACKAGE_FILE_NAME pingtool-${CPACK_PACKAGE_VERSION}-windows-x64)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
    # The installer (Debian's nsis builds it): Program Files\Corvane Ping, a Start-menu
    # entry that opens the window, an uninstaller listed in the system's settings. Its stub
    # is a 64-bit Unicode one, like the program, so that it runs where the program runs.
    set(CPACK_NSIS_DEFINES "Target amd64-unicode")
    set(CPACK_PACKAGE_INSTALL_DIRECTORY "Corvane Ping")
    set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Corvane Ping")
    set(CPACK_NSIS_PACKAGE_NAME "Corvane Ping")  # also the Start-menu folder
    set(CPACK_NSIS_DISPLAY_NAME "Corvane Ping")
    set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
    set(CPACK_PACKAGE_EXECUTABLES pingtool "工具 - PING")
    set(CPACK_NSIS_INSTALLED_ICON_NAME pingtool.exe)
    set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/app/resources/pingtool.ico)
    set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/app/resources/pingtool.ico)
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
    set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
    # The vendor's key would stay behind, empty, once the tool's own is gone. These run
    # before the uninstaller's own removals: the Start-menu folder is found without the
    # tool's key too (from the entry of the system's list, read before).
    set(vendor_key "Software\\${CPACK_PACKAGE_VENDOR}")
    set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS
        "DeleteRegKey SHCTX '${vendor_key}\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}'
  DeleteRegKey /ifempty SHCTX '${vendor_key}'")
    include(CPack)
    return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Sends ICMP echo requests to a host and lists every reply and every reported
error as one line of text: in a window, for a dotted IPv4 address, or in the
terminal, where it also takes names and IPv6 addresses, and the options and the
statistics of ping. Ordinary users ping through ICMP datagram sockets: the
program holds no capability.")
# The dependencies from the libraries the program links; the platform layer it carries
# in its own folder is part of the package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/platform)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
