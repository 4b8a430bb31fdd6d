# Configures the project with BUILD_TESTING=OFF, with GoogleTest made
# unfindable, and checks which targets that build has: the daemon,
# auctl, the manual pages and what the package needs; no test, benchmark
# or simulator.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P build_testing_off.cmake
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G "Unix Makefiles"
          -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring with BUILD_TESTING=OFF failed:\n${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} --target help
  RESULT_VARIABLE listed OUTPUT_VARIABLE targets)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "cannot list the targets:\n${targets}")
endif()
foreach(wanted nuv_audioctl auctl manual_pages package_changelog package)
  if(NOT targets MATCHES "\\.\\.\\. ${wanted}\n")
    message(FATAL_ERROR "BUILD_TESTING=OFF lacks the target ${wanted}:\n${targets}")
  endif()
endforeach()
foreach(unwanted auctl_unit_tests e2e_tests nuv_bench nuv_mixer_sim nuv_test_support gtest test)
  if(targets MATCHES "\\.\\.\\. ${unwanted}\n")
    message(FATAL_ERROR "BUILD_TESTING=OFF still has the target ${unwanted}:\n${targets}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "BUILD_TESTING=OFF: the daemon, auctl, manual pages and package only")
