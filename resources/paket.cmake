# The shipped program package: <build>/resources/paket.zip from the stand-in CMS (the root of
# the zip is the root of the application) and <build>/resources/paket.json with its version.
# The program finds both beside its executable.
set(klubwerk_paket_quelle ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/cms)
set(klubwerk_paket_ziel ${CMAKE_BINARY_DIR}/resources)

file(GLOB_RECURSE klubwerk_paket_dateien CONFIGURE_DEPENDS LIST_DIRECTORIES false
     RELATIVE ${klubwerk_paket_quelle} ${klubwerk_paket_quelle}/*)
list(SORT klubwerk_paket_dateien)

# The list as a file that changes only when the list does, so that a removed file also
# rebuilds the package.
set(klubwerk_paket_liste ${CMAKE_BINARY_DIR}/resources-paket-dateien.txt)
string(REPLACE ";" "\n" klubwerk_paket_text "${klubwerk_paket_dateien}")
file(WRITE ${klubwerk_paket_liste}.neu "${klubwerk_paket_text}\n")
configure_file(${klubwerk_paket_liste}.neu ${klubwerk_paket_liste} COPYONLY)

set(klubwerk_paket_abhaengig ${klubwerk_paket_liste} ${CMAKE_CURRENT_LIST_DIR}/paket_bauen.cmake)
foreach(datei ${klubwerk_paket_dateien})
  list(APPEND klubwerk_paket_abhaengig ${klubwerk_paket_quelle}/${datei})
endforeach()

add_custom_command(
  OUTPUT ${klubwerk_paket_ziel}/paket.zip ${klubwerk_paket_ziel}/paket.json
  COMMAND ${CMAKE_COMMAND} -DQUELLE=${klubwerk_paket_quelle} -DZIEL=${klubwerk_paket_ziel}
          -DLISTE=${klubwerk_paket_liste} -P ${CMAKE_CURRENT_LIST_DIR}/paket_bauen.cmake
  DEPENDS ${klubwerk_paket_abhaengig}
  COMMENT "Program package resources/paket.zip"
  VERBATIM)
add_custom_target(klubwerk_paket ALL DEPENDS ${klubwerk_paket_ziel}/paket.zip ${klubwerk_paket_ziel}/paket.json)
add_dependencies(klubwerk-cms klubwerk_paket)
