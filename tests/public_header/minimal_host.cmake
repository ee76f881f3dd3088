# Runs the README's host in a fresh folder, on a machine of its own, and checks the log
# file it wrote; the README must quote the host's source as it is.
# cmake [-DEMULATOR=wine64] -DHOST=... -DSOURCE=minimal_host.c -DREADME=README.md -DFOLDER=... -P minimal_host.cmake
file(READ ${SOURCE} source)
file(READ ${README} readme)
string(FIND "${readme}" "```c\n${source}```\n" quoted)
if(quoted EQUAL -1)
  message(FATAL_ERROR "README.md does not quote ${SOURCE} as it is")
endif()

file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER}/machine)
set(ENV{QEV_PLATFORM_ROOT} ${FOLDER}/machine)
execute_process(COMMAND ${EMULATOR} ${HOST} WORKING_DIRECTORY ${FOLDER} RESULT_VARIABLE failed TIMEOUT 60)
if(failed)
  message(FATAL_ERROR "${HOST}: ${failed}")
endif()

# The defaults: the current directory, product Sample, version 1.0, tracing off.
file(GLOB logs ${FOLDER}/QEV_API_Log_Sample_1_0_*_1.xml)
list(LENGTH logs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one log file, found [${logs}]")
endif()
file(READ ${logs} log)
set(last_record "<Event>Startup</Event>\n<Id>APP-1</Id>\n<Severity>Error</Severity>\n\
<Text>Could not open the database</Text>\n<Desc>Missing file</Desc>\n<UserAction>Check the path</UserAction>\n\
</Record>\n</QEV_Log>\n")
string(LENGTH "${log}" log_length)
string(LENGTH "${last_record}" record_length)
math(EXPR at "${log_length} - ${record_length}")
string(SUBSTRING "${log}" ${at} -1 log_end)
if(NOT log_end STREQUAL last_record)
  message(FATAL_ERROR "the log file does not end with the host's error record:\n${log}")
endif()
message(STATUS "${logs}")
