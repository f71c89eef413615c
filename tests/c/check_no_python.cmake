# Fails when PROGRAM would load a Python library.
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE libraries RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ldd failed on ${PROGRAM}")
endif()
if(libraries MATCHES "libpython")
  message(FATAL_ERROR "${PROGRAM} loads Python:\n${libraries}")
endif()
