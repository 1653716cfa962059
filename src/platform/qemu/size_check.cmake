# Prints the image's section sizes and fails when static data + bss exceed
# LIMIT bytes. Run as: cmake -DELF=... -DSIZE=arm-none-eabi-size -DLIMIT=N -P
execute_process(COMMAND ${SIZE} ${ELF} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${SIZE} ${ELF} failed")
endif()
message("${out}")
# Berkeley format: header line, then "text data bss dec hex filename".
string(REGEX MATCH "\n[ \t]*([0-9]+)[ \t]+([0-9]+)[ \t]+([0-9]+)" _ "${out}")
if(NOT CMAKE_MATCH_3)
    message(FATAL_ERROR "cannot read the sizes of ${ELF}")
endif()
math(EXPR ram "${CMAKE_MATCH_2} + ${CMAKE_MATCH_3}")
if(ram GREATER LIMIT)
    message(FATAL_ERROR "${ELF}: static data + bss = ${ram} bytes, over the budget of ${LIMIT}")
endif()
message("${ELF}: static data + bss = ${ram} of ${LIMIT} bytes")
