# Debian 13's packages that the shipped PHP runtime and the stand-in CMS are made of, fetched by
# name with their dependencies (tools/debian13-holen, private apt configuration, cached per
# user) and unpacked into <build>/debian13. Nothing is installed on the machine.
set(KLUBWERK_DEBIAN13_PAKETE
  php8.4-cli php8.4-opcache php8.4-sqlite3 php8.4-intl php8.4-gd php8.4-zip php8.4-mbstring
  php8.4-curl php8.4-xml php-laravel-framework libc-bin)
set(KLUBWERK_DEBIAN13 ${CMAKE_BINARY_DIR}/debian13)
set(klubwerk_debian13_stempel ${CMAKE_BINARY_DIR}/CMakeFiles/klubwerk_debian13.stempel)
string(REPLACE ";" "\n" klubwerk_debian13_liste "${KLUBWERK_DEBIAN13_PAKETE}")
file(WRITE ${CMAKE_BINARY_DIR}/debian13-pakete.txt.neu "${klubwerk_debian13_liste}\n")
configure_file(${CMAKE_BINARY_DIR}/debian13-pakete.txt.neu ${CMAKE_BINARY_DIR}/debian13-pakete.txt COPYONLY)
add_custom_command(
  OUTPUT ${klubwerk_debian13_stempel}
  COMMAND ${CMAKE_SOURCE_DIR}/tools/debian13-holen ${KLUBWERK_DEBIAN13} ${KLUBWERK_DEBIAN13_PAKETE}
  COMMAND ${CMAKE_COMMAND} -E touch ${klubwerk_debian13_stempel}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/debian13-holen ${CMAKE_BINARY_DIR}/debian13-pakete.txt
  COMMENT "Debian 13 packages in debian13/"
  VERBATIM)
add_custom_target(klubwerk_debian13 DEPENDS ${klubwerk_debian13_stempel})
