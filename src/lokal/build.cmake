# The program icon beside the program, for the desktop entry of the local website.
set(klubwerk_symbol_ziel ${CMAKE_BINARY_DIR}/resources/klubwerk-cms.png)
add_custom_command(
  OUTPUT ${klubwerk_symbol_ziel}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/../../icons/icon-256.png ${klubwerk_symbol_ziel}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../../icons/icon-256.png
  COMMENT "Program icon in resources"
  VERBATIM)
add_custom_target(klubwerk_lokal_symbol ALL DEPENDS ${klubwerk_symbol_ziel})
add_dependencies(klubwerk_lokal klubwerk_lokal_symbol)
