# The project version is the program's one version: the configuration reads it from a
# generated header, the Windows resources from a generated resource script.
set(klubwerk_app_generiert ${CMAKE_BINARY_DIR}/generated/app)
configure_file(${CMAKE_CURRENT_LIST_DIR}/app_version.hpp.in ${klubwerk_app_generiert}/app_version.hpp @ONLY)
target_include_directories(klubwerk_app PRIVATE ${klubwerk_app_generiert})
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/klubwerk.rc.in ${klubwerk_app_generiert}/klubwerk.rc @ONLY)

# The Windows resources of the program file (icon group, version, manifest), kept for the
# Windows build. Here they are compiled with mingw-w64's windres when it is installed and
# checked by a test; the Linux program does not link them.
add_executable(klubwerk-ico-erzeugen ${CMAKE_SOURCE_DIR}/tools/ico_erzeugen.cpp)
set(klubwerk_windows_bau ${CMAKE_BINARY_DIR}/windows)
file(GLOB klubwerk_icon_pngs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/icons/icon-*.png)
add_custom_command(
  OUTPUT ${klubwerk_windows_bau}/klubwerk.ico
  COMMAND ${CMAKE_COMMAND} -E make_directory ${klubwerk_windows_bau}
  COMMAND klubwerk-ico-erzeugen ${klubwerk_windows_bau}/klubwerk.ico ${klubwerk_icon_pngs}
  DEPENDS klubwerk-ico-erzeugen ${klubwerk_icon_pngs}
  COMMENT "Program icon (.ico of six sizes)"
  VERBATIM)

find_program(KLUBWERK_WINDRES x86_64-w64-mingw32-windres)
if(KLUBWERK_WINDRES)
  set(klubwerk_rc_quellen ${CMAKE_CURRENT_LIST_DIR}/windows)
  add_custom_command(
    OUTPUT ${klubwerk_windows_bau}/klubwerk-ressourcen.o
    COMMAND ${KLUBWERK_WINDRES} --preprocessor=cpp --include-dir=${klubwerk_windows_bau}
            --include-dir=${klubwerk_rc_quellen} -i ${klubwerk_app_generiert}/klubwerk.rc
            -O coff -o ${klubwerk_windows_bau}/klubwerk-ressourcen.o
    DEPENDS ${klubwerk_app_generiert}/klubwerk.rc ${klubwerk_rc_quellen}/klubwerk.manifest
            ${klubwerk_windows_bau}/klubwerk.ico
    COMMENT "Windows resources (COFF)"
    VERBATIM)
  add_custom_target(klubwerk_windows_ressourcen ALL DEPENDS ${klubwerk_windows_bau}/klubwerk-ressourcen.o)
else()
  add_custom_target(klubwerk_windows_ressourcen ALL DEPENDS ${klubwerk_windows_bau}/klubwerk.ico)
  message(STATUS "x86_64-w64-mingw32-windres not found: Windows resources are not compiled")
endif()
