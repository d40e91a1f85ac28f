# What ships beside the program: resources/paket.zip with paket.json, and resources/php.
foreach(teil debian13 cms paket php)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${teil}.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/${teil}.cmake)
  endif()
endforeach()
