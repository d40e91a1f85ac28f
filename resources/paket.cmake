# The shipped program package: <build>/resources/paket.zip from the assembled stand-in CMS
# (resources/cms.cmake; the root of the zip is the root of the application) and
# <build>/resources/paket.json with its version. The program finds both beside its executable.
set(klubwerk_paket_ziel ${CMAKE_BINARY_DIR}/resources)

add_custom_command(
  OUTPUT ${klubwerk_paket_ziel}/paket.zip ${klubwerk_paket_ziel}/paket.json
  COMMAND ${CMAKE_COMMAND} -DQUELLE=${KLUBWERK_CMS} -DZIEL=${klubwerk_paket_ziel}
          -DLISTE=${KLUBWERK_CMS_LISTE} -P ${CMAKE_CURRENT_LIST_DIR}/paket_bauen.cmake
  DEPENDS ${KLUBWERK_CMS_LISTE} ${CMAKE_CURRENT_LIST_DIR}/paket_bauen.cmake
  COMMENT "Program package resources/paket.zip"
  VERBATIM)
add_custom_target(klubwerk_paket ALL DEPENDS ${klubwerk_paket_ziel}/paket.zip ${klubwerk_paket_ziel}/paket.json)
add_dependencies(klubwerk_paket klubwerk_cms)
add_dependencies(klubwerk-cms klubwerk_paket)
