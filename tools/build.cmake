# Build-time generators: the embedded asset table of frontend/ and, with tests, a small HTTP
# server that serves those assets by the program's own serving code.
add_executable(klubwerk-assets-erzeugen ${CMAKE_CURRENT_LIST_DIR}/assets_erzeugen.cpp)
target_link_libraries(klubwerk-assets-erzeugen PRIVATE klubwerk_base PkgConfig::BROTLI OpenSSL::Crypto)

file(GLOB_RECURSE klubwerk_frontend_dateien CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/frontend/*)
set(klubwerk_assets_cpp ${CMAKE_BINARY_DIR}/generated/app/app_assets_daten.cpp)
add_custom_command(
  OUTPUT ${klubwerk_assets_cpp}
  COMMAND klubwerk-assets-erzeugen ${CMAKE_SOURCE_DIR}/frontend ${klubwerk_assets_cpp}
  COMMAND ${CMAKE_COMMAND} -E touch ${klubwerk_assets_cpp}
  DEPENDS klubwerk-assets-erzeugen ${klubwerk_frontend_dateien}
  COMMENT "Embedding frontend/ (Brotli, script hash, style nonce)"
  VERBATIM)
target_sources(klubwerk_app PRIVATE ${klubwerk_assets_cpp})

if(KLUBWERK_TESTS)
  add_executable(klubwerk-seiten-server ${CMAKE_CURRENT_LIST_DIR}/seiten_server.cpp)
  target_link_libraries(klubwerk-seiten-server PRIVATE klubwerk_app)
endif()

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/icons.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/icons.cmake)
endif()

file(GLOB klubwerk_icon_dateien CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/icons/*.png)
set(klubwerk_icons_cpp ${CMAKE_BINARY_DIR}/generated/app/app_icons_daten.cpp)
add_custom_command(
  OUTPUT ${klubwerk_icons_cpp}
  COMMAND klubwerk-assets-erzeugen --tabelle app_icon_assets ${CMAKE_SOURCE_DIR}/icons ${klubwerk_icons_cpp}
  COMMAND ${CMAKE_COMMAND} -E touch ${klubwerk_icons_cpp}
  DEPENDS klubwerk-assets-erzeugen ${klubwerk_icon_dateien}
  COMMENT "Embedding icons/"
  VERBATIM)
target_sources(klubwerk_app PRIVATE ${klubwerk_icons_cpp})
