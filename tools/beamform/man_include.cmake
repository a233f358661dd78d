# Writes the help2man include file of beamform's manual page: one section a
# subcommand, from that subcommand's own --help, so the page says what the
# tool says. TOOL: the built beamform; OUT: the file to write.
set(text "")
foreach(command run demo pattern)
  execute_process(COMMAND ${TOOL} ${command} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${command} --help failed (${rc})")
  endif()
  string(REPLACE "${TOOL}" "beamform" help "${help}")
  # Lines starting with a dot or a quote would be read as roff requests.
  string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" help "${help}")
  string(TOUPPER "${command}" title)
  string(APPEND text "[COMMAND ${title}]\n.nf\n${help}.fi\n\n")
endforeach()
string(APPEND text "[SEE ALSO]\nThe user guide, beamform.md, and the engine notes, engine.md, in the\ninstalled documentation folder.\n")
file(WRITE ${OUT} "${text}")
