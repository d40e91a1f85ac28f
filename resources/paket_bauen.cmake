# cmake -DQUELLE=dir -DZIEL=dir -DLISTE=file -P paket_bauen.cmake
# Zips the files named in LISTE (paths relative to QUELLE, sorted) and writes paket.json from
# QUELLE/VERSION. The same sources give the same archive: tools/cms-zusammenstellen gave every
# file one fixed time stamp and plain modes, zip -X leaves out the extra fields that would
# carry access and change times and owners, and TZ=UTC fixes the local time that zip stores.
if(NOT EXISTS ${QUELLE}/VERSION)
  message(FATAL_ERROR "The stand-in CMS has no VERSION file: ${QUELLE}/VERSION")
endif()
find_program(ZIP zip REQUIRED)

file(MAKE_DIRECTORY ${ZIEL})
file(REMOVE ${ZIEL}/paket.zip.neu)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP} -X -D -q ${ZIEL}/paket.zip.neu -@
                INPUT_FILE ${LISTE} WORKING_DIRECTORY ${QUELLE} RESULT_VARIABLE ergebnis)
if(NOT ergebnis EQUAL 0)
  message(FATAL_ERROR "Could not zip ${QUELLE}")
endif()
file(RENAME ${ZIEL}/paket.zip.neu ${ZIEL}/paket.zip)

file(READ ${QUELLE}/VERSION version)
string(STRIP "${version}" version)
string(REPLACE "\\" "\\\\" version "${version}")
string(REPLACE "\"" "\\\"" version "${version}")
file(WRITE ${ZIEL}/paket.json "{\"version\":\"${version}\"}\n")
