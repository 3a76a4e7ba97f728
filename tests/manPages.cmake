# Renders every manual page of DIR with GROFF and fails on any warning.
file(GLOB pages ${DIR}/*.1)
if(NOT pages)
    message(FATAL_ERROR "no manual pages in ${DIR}")
endif()
foreach(page IN LISTS pages)
    execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${page} RESULT_VARIABLE status
                    OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
        message(FATAL_ERROR "${page}: ${out}${err}")
    endif()
endforeach()
