# The stand-in CMS assembled in <build>/cms: the application of tests/fixtures/cms with its
# vendor/ laid out from Debian 13's PHP libraries (tools/cms-zusammenstellen). The program
# package is made from it, and the tests that run the CMS use it. <build>/cms-dateien.txt
# names its files, sorted; it is written last, so it also marks the assembly as done.
if(NOT TARGET klubwerk_debian13)
  message(FATAL_ERROR "resources/cms.cmake needs the Debian 13 packages (resources/debian13.cmake)")
endif()
set(KLUBWERK_CMS ${CMAKE_BINARY_DIR}/cms)
set(KLUBWERK_CMS_LISTE ${CMAKE_BINARY_DIR}/cms-dateien.txt)
set(klubwerk_cms_quelle ${CMAKE_SOURCE_DIR}/tests/fixtures/cms)

file(GLOB_RECURSE klubwerk_cms_quelldateien CONFIGURE_DEPENDS LIST_DIRECTORIES false ${klubwerk_cms_quelle}/*)
list(SORT klubwerk_cms_quelldateien)
# The list as a file that changes only when the list does, so that a removed file also
# assembles anew.
set(klubwerk_cms_quellliste ${CMAKE_BINARY_DIR}/cms-quelldateien.txt)
string(REPLACE ";" "\n" klubwerk_cms_text "${klubwerk_cms_quelldateien}")
file(WRITE ${klubwerk_cms_quellliste}.neu "${klubwerk_cms_text}\n")
configure_file(${klubwerk_cms_quellliste}.neu ${klubwerk_cms_quellliste} COPYONLY)

add_custom_command(
  OUTPUT ${KLUBWERK_CMS_LISTE}
  COMMAND ${CMAKE_SOURCE_DIR}/tools/cms-zusammenstellen ${klubwerk_cms_quelle} ${KLUBWERK_DEBIAN13} ${KLUBWERK_CMS}
          ${KLUBWERK_CMS_LISTE}
  DEPENDS ${klubwerk_cms_quelldateien} ${klubwerk_cms_quellliste} ${klubwerk_debian13_stempel}
          ${CMAKE_SOURCE_DIR}/tools/cms-zusammenstellen
  COMMENT "Stand-in CMS in cms/"
  VERBATIM)
add_custom_target(klubwerk_cms ALL DEPENDS ${KLUBWERK_CMS_LISTE})
add_dependencies(klubwerk_cms klubwerk_debian13)
