# Lays out resources/php beside the program from this system's PHP: the php program, our
# php.ini, `ext` pointing at PHP's own extension folder and the system's certificate bundle.
find_program(KLUBWERK_PHP NAMES php8.2 php REQUIRED)
file(REAL_PATH "${KLUBWERK_PHP}" klubwerk_php_programm)
execute_process(COMMAND "${klubwerk_php_programm}" -n -r "echo PHP_EXTENSION_DIR;"
                OUTPUT_VARIABLE KLUBWERK_PHP_EXT RESULT_VARIABLE klubwerk_php_rc)
if(NOT klubwerk_php_rc EQUAL 0 OR NOT IS_DIRECTORY "${KLUBWERK_PHP_EXT}")
  message(FATAL_ERROR "PHP's extension folder not found (${klubwerk_php_programm})")
endif()
set(KLUBWERK_ZERTIFIKATE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "System certificate bundle for cacert.pem")

set(klubwerk_php_ziel ${CMAKE_BINARY_DIR}/resources/php)
add_custom_command(
  # A stamp as the output: the `ext` link has the old time of the folder it points at.
  OUTPUT ${CMAKE_BINARY_DIR}/CMakeFiles/klubwerk_php_laufzeit.angelegt
  COMMAND ${CMAKE_COMMAND} -E make_directory ${klubwerk_php_ziel}
  COMMAND ${CMAKE_COMMAND} -E copy ${klubwerk_php_programm} ${klubwerk_php_ziel}/php
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/php.ini ${klubwerk_php_ziel}/php.ini
  COMMAND ${CMAKE_COMMAND} -E copy ${KLUBWERK_ZERTIFIKATE} ${klubwerk_php_ziel}/cacert.pem
  COMMAND ${CMAKE_COMMAND} -E rm -f ${klubwerk_php_ziel}/ext
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${KLUBWERK_PHP_EXT} ${klubwerk_php_ziel}/ext
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/CMakeFiles/klubwerk_php_laufzeit.angelegt
  DEPENDS ${klubwerk_php_programm} ${CMAKE_CURRENT_LIST_DIR}/php.ini ${KLUBWERK_ZERTIFIKATE}
  COMMENT "PHP runtime in resources/php"
  VERBATIM)
add_custom_target(klubwerk_php_laufzeit ALL DEPENDS ${CMAKE_BINARY_DIR}/CMakeFiles/klubwerk_php_laufzeit.angelegt)
# Everything that runs the local website (the program and its tests) finds the runtime built.
add_dependencies(klubwerk_lokal klubwerk_php_laufzeit)
