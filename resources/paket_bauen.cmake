# cmake -DQUELLE=dir -DZIEL=dir -DLISTE=file -P paket_bauen.cmake
# Zips the files named in LISTE (paths relative to QUELLE, sorted) and writes paket.json from
# QUELLE/VERSION. The same sources give the same archive: the files are staged with one fixed
# time stamp, and zip -X leaves out the extra fields that would carry access and change times.
if(NOT EXISTS ${QUELLE}/VERSION)
  message(FATAL_ERROR "The stand-in CMS has no VERSION file: ${QUELLE}/VERSION")
endif()
find_program(ZIP zip REQUIRED)
find_program(TOUCH touch REQUIRED)

set(stufe ${ZIEL}/../resources-paket-stufe)
file(REMOVE_RECURSE ${stufe})
file(STRINGS ${LISTE} dateien)
foreach(datei ${dateien})
  get_filename_component(ordner ${datei} DIRECTORY)
  file(COPY ${QUELLE}/${datei} DESTINATION ${stufe}/${ordner})
endforeach()
execute_process(COMMAND ${TOUCH} -h -d "2000-01-01 00:00:00 UTC" ${dateien} WORKING_DIRECTORY ${stufe}
                RESULT_VARIABLE ergebnis)
if(NOT ergebnis EQUAL 0)
  message(FATAL_ERROR "Could not set the time stamps in ${stufe}")
endif()

file(MAKE_DIRECTORY ${ZIEL})
file(REMOVE ${ZIEL}/paket.zip.neu)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP} -X -D -q ${ZIEL}/paket.zip.neu -@
                INPUT_FILE ${LISTE} WORKING_DIRECTORY ${stufe} RESULT_VARIABLE ergebnis)
if(NOT ergebnis EQUAL 0)
  message(FATAL_ERROR "Could not zip ${QUELLE}")
endif()
file(RENAME ${ZIEL}/paket.zip.neu ${ZIEL}/paket.zip)
file(REMOVE_RECURSE ${stufe})

file(READ ${QUELLE}/VERSION version)
string(STRIP "${version}" version)
string(REPLACE "\\" "\\\\" version "${version}")
string(REPLACE "\"" "\\\"" version "${version}")
file(WRITE ${ZIEL}/paket.json "{\"version\":\"${version}\"}\n")
