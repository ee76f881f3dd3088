# The Java native methods: QEV_Jni, objects that go into the shared library. Their
# exported names come from QEV_JNI_CLASS; jni.h comes from the JDK on the build machine.

set(QEV_JNI_CLASS "com.kov.qev.QEVLogger" CACHE STRING
    "Fully qualified name of the host's Java class that declares the native methods")
include(${CMAKE_CURRENT_LIST_DIR}/jni_mangle.cmake)
qev_jni_mangle("${QEV_JNI_CLASS}" QEV_JNI_CLASS_MANGLED)
set(QEV_JNI_INITIALIZE_NAME "Java_${QEV_JNI_CLASS_MANGLED}_initializeQEVLoggingNative")
set(QEV_JNI_CONFIGURE_NAME "Java_${QEV_JNI_CLASS_MANGLED}_configureQEVLoggingNative")
configure_file(${CMAKE_CURRENT_LIST_DIR}/jni_names.h.in ${CMAKE_CURRENT_BINARY_DIR}/generated/jni_names.h @ONLY)

# The JDK is the one whose javac is found (JAVA_HOME first); a cross build looks on
# the build machine too.
find_program(QEV_JAVAC javac HINTS ENV JAVA_HOME PATH_SUFFIXES bin NO_CMAKE_FIND_ROOT_PATH REQUIRED)
get_filename_component(QEV_JDK_BIN "${QEV_JAVAC}" REALPATH)
get_filename_component(QEV_JDK_BIN "${QEV_JDK_BIN}" DIRECTORY)
get_filename_component(QEV_JDK_HOME "${QEV_JDK_BIN}" DIRECTORY)
find_path(QEV_JNI_INCLUDE_DIR jni.h PATHS ${QEV_JDK_HOME}/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
if(WIN32)
  set(QEV_JNI_MD_DIR ${CMAKE_CURRENT_LIST_DIR}/windows)
  # The .def names the exports of the DLL: it must list the methods of this class.
  file(READ ${CMAKE_CURRENT_SOURCE_DIR}/QEV_Logger/Source/QEV_Logger.def qev_def)
  foreach(qev_name ${QEV_JNI_INITIALIZE_NAME} ${QEV_JNI_CONFIGURE_NAME})
    if(NOT qev_def MATCHES "[ \t\n]${qev_name}[ \t\r\n]")
      message(FATAL_ERROR "QEV_Logger/Source/QEV_Logger.def does not export ${qev_name} (QEV_JNI_CLASS ${QEV_JNI_CLASS})")
    endif()
  endforeach()
else()
  set(QEV_JNI_MD_DIR ${QEV_JNI_INCLUDE_DIR}/linux)
endif()

add_library(QEV_Jni OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/java_string.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_methods.cpp
)
target_include_directories(QEV_Jni PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${QEV_JNI_INCLUDE_DIR} ${QEV_JNI_MD_DIR}
  PRIVATE include ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_compile_definitions(QEV_Jni PRIVATE QEV_LOGGER_BUILDING)
target_compile_options(QEV_Jni PRIVATE -Wall -Wextra ${QEV_STATIC_CHECKS})
