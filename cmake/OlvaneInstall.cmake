# The installed layout on Debian, and the .deb made from it. Paths are below the install prefix,
# which is "/" unless set: the bundle in /opt/olvane (the agent finds it three levels above its
# executable), the agent's unit where the app looks for it, the desktop entry and a command-line
# link for the agent's verbs.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Install prefix" FORCE)
endif()

set(OLVANE_INSTALL_BUNDLE "opt/olvane")

install(DIRECTORY "${OLVANE_BUNDLE_DIR}" DESTINATION "${OLVANE_INSTALL_BUNDLE}"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE
    PATTERN "MacOS/*" EXCLUDE)
# The programs themselves, so that installing builds them first.
install(TARGETS Olvane olvane-agent RUNTIME DESTINATION "${OLVANE_INSTALL_BUNDLE}/Olvane.app/Contents/MacOS"
    PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
        WORLD_EXECUTE)
install(FILES "${PROJECT_SOURCE_DIR}/resources/net.olvane.agent.service"
    DESTINATION "etc/systemd/system"
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The polkit action behind the device-owner check of decisions taken from a notification.
install(FILES "${PROJECT_SOURCE_DIR}/resources/net.olvane.app.confirm-device-owner.policy"
    DESTINATION "usr/share/polkit-1/actions"
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The desktop entry that makes the installed app open olvane: links (scripts/run writes the same
# template for the build tree).
set(OLVANE_DESKTOP_EXEC "/${OLVANE_INSTALL_BUNDLE}/Olvane.app/Contents/MacOS/Olvane")
configure_file("${PROJECT_SOURCE_DIR}/resources/com.olvane.desktop.in"
    "${CMAKE_BINARY_DIR}/com.olvane.desktop" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/com.olvane.desktop"
    DESTINATION "usr/share/applications"
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(CODE [[
    set(bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/usr/bin")
    file(MAKE_DIRECTORY "${bin}")
    file(CREATE_LINK "/opt/olvane/Olvane.app/Contents/MacOS/olvane-agent" "${bin}/olvane-agent"
        SYMBOLIC)
]])

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "olvane")
set(CPACK_PACKAGE_VENDOR "Olvane")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Olvane: IT help, device checks and the Olvane agent")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Olvane <packages@olvane.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION "admin")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/cmake/deb/postinst;${PROJECT_SOURCE_DIR}/cmake/deb/prerm;${PROJECT_SOURCE_DIR}/cmake/deb/postrm;${PROJECT_SOURCE_DIR}/cmake/deb/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Only the installed layout: no test programs, no benchmarks.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)
