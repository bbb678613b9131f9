# The Debian package: the three programs in /usr/bin, the schema, the sample
# workers and the Prometheus alert rules in /usr/share/qel-server, a sample hostab.txt
# in /etc/qel-server and the service's options in /etc/default/qel-server (both
# conffiles), the systemd unit, and maintainer scripts that make the system user "qel"
# and the directories it writes.
#
#   cmake --build build --target package     (or scripts/package)
#
# The paths are those of the package; a plain "cmake --install" follows them too.

set(QEL_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

install(TARGETS qel-server qel-serverd qel-stations qel-monitor RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/db/schema.sql ${PROJECT_SOURCE_DIR}/db/sample-workers.sql
              ${QEL_PACKAGING_DIR}/prometheus/qel-server.rules.yml
        DESTINATION share/qel-server)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/qel-server)
install(FILES ${QEL_PACKAGING_DIR}/hostab.txt DESTINATION /etc/qel-server)
install(FILES ${QEL_PACKAGING_DIR}/qel-server.service DESTINATION /lib/systemd/system)
install(FILES ${QEL_PACKAGING_DIR}/qel-server.default DESTINATION /etc/default RENAME qel-server)

set(QEL_PACKAGE_CONTACT "QEL-server maintainers <qel-server@localhost>" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qel-server)
set(CPACK_PACKAGE_VENDOR "QEL-server")
set(CPACK_PACKAGE_CONTACT "${QEL_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "polling and recording server of battery-charging stations")
set(CPACK_PACKAGE_DESCRIPTION
"QEL-server polls up to 100 battery-charging stations over UDP, records their
events, charge and discharge results and cell statistics into a MySQL/MariaDB
database (qelbase), and relays between the stations and a local monitor client.
It runs with an operator GUI or headless as the systemd service qel-server.
.
The package also holds qel-stations (simulated stations) and qel-monitor (a
monitor client) for commissioning, and the database schema in
/usr/share/qel-server.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link (Qt 6, MariaDB Connector/C, the C++ runtime) come
# from dpkg-shlibdeps; the maintainer scripts need adduser.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
# The windows need a Qt platform plugin; the database may live on another machine.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mariadb-server | default-mysql-server, mariadb-client")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${QEL_PACKAGING_DIR}/debian/conffiles
    ${QEL_PACKAGING_DIR}/debian/postinst
    ${QEL_PACKAGING_DIR}/debian/prerm
    ${QEL_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
