# Runs the Windows speech helper under Wine over its standard streams: a
# command file with CR LF line ends in, the answers out. The answers must be
# the exact bytes the protocol names (a stream left in text mode would end
# each line with CR LF), and a model under a non-ASCII name must load.
#   cmake -DEMULATOR=.. -DHELPER=.. -DMODEL=.. -DWORK=.. -P helper_streams.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(model "${WORK}/модель tiny.bin")
file(CREATE_LINK ${MODEL} ${model} COPY_ON_ERROR)
# One sample (too short to run the model on: an empty text).
file(WRITE ${WORK}/sound.f32 "<<<<")

string(ASCII 13 cr)
file(WRITE ${WORK}/commands.txt
  "{\"cmd\":\"load\",\"model\":\"${model}\",\"threads\":2}${cr}\n"
  "{\"cmd\":\"transcribe\",\"audio\":\"${WORK}/sound.f32\",\"lang\":\"en\"}${cr}\n")

execute_process(COMMAND ${EMULATOR} ${HELPER}
  INPUT_FILE ${WORK}/commands.txt OUTPUT_FILE ${WORK}/answers.txt
  RESULT_VARIABLE rc TIMEOUT 240)
file(READ ${WORK}/answers.txt answers)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the helper ended with ${rc}; it answered:\n${answers}")
endif()
if(NOT answers MATCHES "^{\"ms\":[0-9]+,\"ok\":true}\n{\"ms\":[0-9]+,\"ok\":true,\"text\":\"\"}\n$")
  message(FATAL_ERROR "unexpected answers:\n${answers}")
endif()
string(FIND "${answers}" "${cr}" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "answers carry CR bytes:\n${answers}")
endif()
