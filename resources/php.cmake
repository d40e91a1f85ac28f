# Lays out resources/php beside the program: a self-contained PHP 8.4 from Debian 13's packages
# (tools/php-laufzeit-anlegen), started through our own starter program so that it runs on any
# glibc system with an empty environment and from any folder.
set(KLUBWERK_ZERTIFIKATE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "Certificate bundle for cacert.pem")

add_executable(klubwerk-php-starter ${CMAKE_CURRENT_LIST_DIR}/php_starter.cpp)
target_link_options(klubwerk-php-starter PRIVATE -static)
# A static program cannot carry the sanitizers' run-time libraries; the starter and the
# server's supervisor below only set up processes and exec.
function(klubwerk_ohne_sanitizer ziel)
  if(KLUBWERK_SANITIZE)
    foreach(eigenschaft COMPILE_OPTIONS LINK_OPTIONS)
      get_target_property(optionen ${ziel} ${eigenschaft})
      list(REMOVE_ITEM optionen ${KLUBWERK_SANITIZER_UEBERSETZEN})
      set_target_properties(${ziel} PROPERTIES ${eigenschaft} "${optionen}")
    endforeach()
  endif()
endfunction()
klubwerk_ohne_sanitizer(klubwerk-php-starter)

set(klubwerk_php_ziel ${CMAKE_BINARY_DIR}/resources/php)
set(klubwerk_php_stempel ${CMAKE_BINARY_DIR}/CMakeFiles/klubwerk_php_laufzeit.angelegt)
add_custom_command(
  OUTPUT ${klubwerk_php_stempel}
  COMMAND ${CMAKE_SOURCE_DIR}/tools/php-laufzeit-anlegen ${KLUBWERK_DEBIAN13} ${klubwerk_php_ziel}
          $<TARGET_FILE:klubwerk-php-starter> ${CMAKE_CURRENT_LIST_DIR}/php.ini ${KLUBWERK_ZERTIFIKATE}
  COMMAND ${CMAKE_COMMAND} -E touch ${klubwerk_php_stempel}
  DEPENDS ${klubwerk_debian13_stempel} klubwerk-php-starter ${CMAKE_SOURCE_DIR}/tools/php-laufzeit-anlegen
          ${CMAKE_CURRENT_LIST_DIR}/php.ini ${KLUBWERK_ZERTIFIKATE}
  COMMENT "PHP runtime in resources/php"
  VERBATIM)
add_custom_target(klubwerk_php_laufzeit ALL DEPENDS ${klubwerk_php_stempel})
add_dependencies(klubwerk_php_laufzeit klubwerk_debian13)
# Everything that runs the local website (the program and its tests) finds the runtime built.
add_dependencies(klubwerk_lokal klubwerk_php_laufzeit)

# The supervisor that ties the local web server's process group to the program's life
# (resources/server_waechter.cpp), beside the runtime as resources/server-waechter.
add_executable(klubwerk-server-waechter ${CMAKE_CURRENT_LIST_DIR}/server_waechter.cpp)
target_link_options(klubwerk-server-waechter PRIVATE -static)
klubwerk_ohne_sanitizer(klubwerk-server-waechter)
set_target_properties(klubwerk-server-waechter PROPERTIES
  OUTPUT_NAME server-waechter RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/resources)
add_dependencies(klubwerk_lokal klubwerk-server-waechter)
