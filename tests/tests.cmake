# Every tests/unit/*.cpp and tests/integration/*.cpp is one gtest executable and one CTest
# entry. The file name's prefix picks the library it links: app_, installer_, lokal_, gtk_, host_, base_.
find_package(GTest REQUIRED)
file(GLOB klubwerk_unterstuetzung CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/support/*.cpp)
add_library(klubwerk_test_support STATIC ${klubwerk_unterstuetzung})
target_include_directories(klubwerk_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(klubwerk_test_support PUBLIC klubwerk_host GTest::gtest GTest::gmock PkgConfig::LIBCURL)
target_compile_definitions(klubwerk_test_support PUBLIC
  KLUBWERK_QUELLEN="${CMAKE_SOURCE_DIR}" KLUBWERK_BAU="${CMAKE_BINARY_DIR}")

# Every test program and what the tests read from the build folder, without the program, the
# benchmarks and the page tests' helpers: `cmake --build <dir> --target klubwerk_tests`.
add_custom_target(klubwerk_tests)
if(TARGET klubwerk_windows_ressourcen)
  add_dependencies(klubwerk_tests klubwerk_windows_ressourcen)
endif()

# In a sanitizer build every test checks for leaks at its end, and a finding of the
# undefined-behaviour sanitizer prints the stack it was on.
function(klubwerk_sanitizer_umgebung ziel)
  set(asan detect_leaks=1)
  set_property(TEST ${ziel} APPEND PROPERTY ENVIRONMENT
    ASAN_OPTIONS=${asan} UBSAN_OPTIONS=print_stacktrace=1)
endfunction()

function(klubwerk_testdateien art)
  file(GLOB dateien CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${art}/*.cpp)
  foreach(datei ${dateien})
    get_filename_component(name ${datei} NAME_WE)
    set(ziel ${art}_${name})
    add_executable(${ziel} ${datei})
    string(REGEX MATCH "^[a-z]+" praefix ${name})
    if(praefix STREQUAL "app")
      set(bib klubwerk_app)
    elseif(praefix STREQUAL "installer")
      set(bib klubwerk_installer)
    elseif(praefix STREQUAL "lokal")
      set(bib klubwerk_lokal)
    elseif(praefix STREQUAL "gtk")
      set(bib klubwerk_host_gtk)
    elseif(praefix STREQUAL "base")
      set(bib klubwerk_base)
    else()
      set(bib klubwerk_host)
    endif()
    target_link_libraries(${ziel} PRIVATE ${bib} klubwerk_test_support GTest::gtest_main)
    # A test sees the private headers of the library it tests as that library's sources do
    # ("ssh.hpp"), the public ones of every library through their include folders.
    target_include_directories(${ziel} PRIVATE $<TARGET_PROPERTY:${bib},INCLUDE_DIRECTORIES>)
    add_test(NAME ${ziel} COMMAND ${ziel})
    add_dependencies(klubwerk_tests ${ziel})
    # Integration suites use the shipped package of the build folder.
    if(art STREQUAL "integration" AND TARGET klubwerk_paket)
      add_dependencies(${ziel} klubwerk_paket)
    endif()
    set_tests_properties(${ziel} PROPERTIES LABELS ${art}
      ENVIRONMENT "no_proxy=127.0.0.1,localhost,::1;NO_PROXY=127.0.0.1,localhost,::1")
    if(KLUBWERK_SANITIZE)
      klubwerk_sanitizer_umgebung(${ziel})
    endif()
    # The local website's tests take and hold the preferred server ports; they run one at a time.
    if(praefix STREQUAL "lokal")
      set_tests_properties(${ziel} PROPERTIES RESOURCE_LOCK lokale_ports)
    endif()
  endforeach()
endfunction()
klubwerk_testdateien(unit)
klubwerk_testdateien(integration)

file(GLOB klubwerk_benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/bench/*.cpp)
foreach(datei ${klubwerk_benches})
  get_filename_component(name ${datei} NAME_WE)
  add_executable(bench_${name} ${datei})
  target_link_libraries(bench_${name} PRIVATE klubwerk_app klubwerk_test_support)
  # The benchmarks time pieces of the local website (lokal_) or else of the installer.
  if(name MATCHES "^lokal_")
    set(bib klubwerk_lokal)
  else()
    set(bib klubwerk_installer)
  endif()
  target_include_directories(bench_${name} PRIVATE $<TARGET_PROPERTY:${bib},INCLUDE_DIRECTORIES>)
endforeach()

# The start-up benchmark's baseline: a bare GTK + WebKitGTK window, nothing of ours linked.
add_executable(bench_basis_fenster ${CMAKE_CURRENT_LIST_DIR}/bench/basis/fenster.cpp)
target_link_libraries(bench_basis_fenster PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)

# The command table: its names for the page tests, and the rows that must not compile.
include(${CMAKE_CURRENT_LIST_DIR}/befehle.cmake)
