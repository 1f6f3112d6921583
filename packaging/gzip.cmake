# cmake -DINPUT=FILE -DOUTPUT=FILE.gz -P gzip.cmake
# gzip -9n: no name and no time in the header, so the same input always
# gives the same bytes.
execute_process(COMMAND gzip -9n -c ${INPUT} OUTPUT_FILE ${OUTPUT}.tmp RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "gzip ${INPUT} failed")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
