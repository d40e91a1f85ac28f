# The command table's own checks: its names for the page tests (from the real table), and the
# rows that must not compile, each refused with its own text (tests/compile/pruefen.sh).
add_executable(klubwerk-befehlsnamen ${CMAKE_SOURCE_DIR}/tools/befehlsnamen.cpp)
target_link_libraries(klubwerk-befehlsnamen PRIVATE klubwerk_app)

add_test(NAME app_befehl_zeilen
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/compile/pruefen.sh ${CMAKE_CURRENT_LIST_DIR}/compile/app_befehl_zeilen.cpp
          ${CMAKE_CXX_COMPILER} ${CMAKE_CXX23_STANDARD_COMPILE_OPTION} -fsyntax-only -Wall -Wextra -Werror
          "-I$<JOIN:$<TARGET_PROPERTY:klubwerk_app,INCLUDE_DIRECTORIES>,$<SEMICOLON>-I>"
  COMMAND_EXPAND_LISTS)
set_tests_properties(app_befehl_zeilen PROPERTIES LABELS unit)
