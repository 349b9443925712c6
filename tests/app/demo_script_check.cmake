# The wizard's scripted demo (--demo-script) on the offscreen platform: a
# whole upgrade, and what the pages said.
#   cmake -DPROGRAM=... -DOUTPUT=... -P demo_script_check.cmake
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${PROGRAM} --demo-script ${OUTPUT} RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "stbupgrade-gui --demo-script ended with ${status}")
endif()
file(READ ${OUTPUT} walk)
foreach(expected "screen: fits " "title: STB Upgrade  Protocol version: 3.1\n" "\nfile: File: [^\n]*demo-firmware.bin\n"
                 "\nplan: Next writes 2 of the box's 5 chunks" "\nmessage: Upgrade Success!\n"
                 "\nheading: Upgrade Success!\n" "\nresult: Time taken: ")
  if(NOT walk MATCHES "${expected}")
    message(FATAL_ERROR "no '${expected}' in the walk:\n${walk}")
  endif()
endforeach()
if(walk MATCHES "(^|\n)(failed|question):")
  message(FATAL_ERROR "the walk went astray:\n${walk}")
endif()
