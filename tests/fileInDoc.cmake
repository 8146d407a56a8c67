# cmake -DFILE=... -DDOC=... -P fileInDoc.cmake: fails unless DOC shows the
# whole of FILE, line for line, so that the example a reader copies is the
# one the tests build and run.
file(READ "${FILE}" example)
file(READ "${DOC}" doc)
string(FIND "${doc}" "${example}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${DOC} does not show ${FILE} as it is: copy the file into its code block")
endif()
