# Small helpers shared by the module, test and benchmark folders.

# Adds a module folder once it has a CMakeLists.txt of its own.
function(quenlo_optional_subdirectory dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# One GoogleTest executable for the test source file `src` of `module`,
# linked with LIBS. The label follows the file name: *_gl_test.cpp needs an
# OpenGL context, *_ui_test.cpp a display, everything else is a plain unit
# test. A *_serial_ui_test.cpp depends on which window of the shared
# display is active (keyboard focus, real processes): it runs alone.
function(quenlo_add_test_file module src)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  get_filename_component(stem ${src} NAME_WE)
  set(target ${module}_${stem})
  add_executable(${target} ${src})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  set(label unit)
  if(stem MATCHES "_gl_test$")
    set(label gl)
  elseif(stem MATCHES "_ui_test$")
    set(label ui)
  endif()
  # Windows on the one Xvfb display take focus and keyboard input from each
  # other: tests that show windows run one at a time (beside the others),
  # and *_serial_ui_test.cpp ones (real processes, real key events) alone.
  set(lock "")
  if(label STREQUAL "ui")
    set(lock RESOURCE_LOCK display_focus)
  endif()
  set(serial FALSE)
  if(stem MATCHES "_serial_ui_test$")
    set(serial TRUE)
  endif()
  gtest_discover_tests(${target}
    TEST_PREFIX "${module}."
    PROPERTIES LABELS ${label} RUN_SERIAL ${serial} ${lock}
    DISCOVERY_TIMEOUT 60)
endfunction()

# One test executable per test source file (quenlo_add_test_file), found in
# the module's test folder and the layer folders below it, except the files
# named in EXCLUDE (paths relative to the folder), which the folder adds
# itself with what else they need.
function(quenlo_add_tests module)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  foreach(src IN LISTS sources)
    quenlo_add_test_file(${module} ${src} LIBS ${ARG_LIBS})
  endforeach()
endfunction()
