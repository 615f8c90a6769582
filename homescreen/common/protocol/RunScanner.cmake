# cmake -DSCANNER=<wayland-scanner> -DMODE=<mode> -DXML=<protocol> -DOUTPUT=<file> -P RunScanner.cmake
# Runs wayland-scanner and passes on what it says, except its warning that a message's "since" is
# below an earlier one's: the helper protocols' opcodes fix that order.
execute_process(COMMAND ${SCANNER} ${MODE} ${XML} ${OUTPUT} RESULT_VARIABLE status ERROR_VARIABLE said)
string(REGEX REPLACE "[^\n]*since version not increasing\n*" "" said "${said}")
if(said)
  message(NOTICE "${said}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "wayland-scanner ${MODE} ${XML} failed")
endif()
