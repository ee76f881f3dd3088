# Registers every TEST and TEST_F case of the sources as a test of its own, named
# Suite.Case, when CMake configures: properties can then be set on a case by name.
# Cases named DISABLED_... run only as children of other cases and are left out.
function(qev_add_test_cases)
  cmake_parse_arguments(arg "" "TARGET;WORKING_DIRECTORY;TEST_LIST" "SOURCES" ${ARGN})
  set(cases "")
  foreach(source IN LISTS arg_SOURCES)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(READ ${source} contents)
    string(REGEX MATCHALL "TEST_?F? *\\( *[A-Za-z_0-9]+ *, *[A-Za-z_0-9]+ *\\)" hits "${contents}")
    foreach(hit IN LISTS hits)
      string(REGEX REPLACE ".*\\( *([A-Za-z_0-9]+) *, *([A-Za-z_0-9]+) *\\)" "\\1.\\2" name "${hit}")
      if(NOT name MATCHES "(^|\\.)DISABLED_")
        add_test(NAME ${name} COMMAND ${arg_TARGET} --gtest_filter=${name}
          WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
        list(APPEND cases ${name})
      endif()
    endforeach()
  endforeach()
  set(${arg_TEST_LIST} ${cases} PARENT_SCOPE)
endfunction()
