# The unpack script travels inside the program: its bytes, with every line ending made CR LF,
# become a generated source of klubwerk_installer.
set(klubwerk_skript_quelle ${CMAKE_CURRENT_LIST_DIR}/setup-entpacken.php)
set(klubwerk_skript_cpp ${CMAKE_BINARY_DIR}/generated/installer/setup_entpacken_skript.cpp)
add_custom_command(
  OUTPUT ${klubwerk_skript_cpp}
  COMMAND ${CMAKE_COMMAND} -DQUELLE=${klubwerk_skript_quelle} -DZIEL=${klubwerk_skript_cpp}
          -P ${CMAKE_CURRENT_LIST_DIR}/skript_einbetten.cmake
  DEPENDS ${klubwerk_skript_quelle} ${CMAKE_CURRENT_LIST_DIR}/skript_einbetten.cmake
  COMMENT "Embedding setup-entpacken.php"
  VERBATIM)
target_sources(klubwerk_installer PRIVATE ${klubwerk_skript_cpp})
# It includes the library's private header beside the script.
set_source_files_properties(${klubwerk_skript_cpp} PROPERTIES INCLUDE_DIRECTORIES ${CMAKE_CURRENT_LIST_DIR})
