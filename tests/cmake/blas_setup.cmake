# Configures the project afresh (the library alone) with the static OpenBLAS
# looked for where there is none, as on a machine without it: the configure
# must stop and name the Debian packages to install, and with
# HFL_ALLOW_SHARED_BLAS it must go on, warning of what the shared libraries
# cost. Run by ctest as
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DMAKE_PROGRAM=...
#         -DCXX_COMPILER=... -DALLOW_SHARED=ON|OFF -P blas_setup.cmake
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DHFL_BUILD_MODULE=OFF -DHFL_BUILD_TESTS=OFF
    -DHFL_OPENBLAS_PTHREAD_DIR=${WORK_DIR}/no-openblas-here -DHFL_ALLOW_SHARED_BLAS=${ALLOW_SHARED}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
# CMake wraps the text of its messages.
string(REGEX REPLACE "[ \n]+" " " text "${output}")
file(REMOVE_RECURSE ${WORK_DIR})
if(ALLOW_SHARED)
  if(NOT result EQUAL 0 OR NOT text MATCHES "Missing the static OpenBLAS built for threads .*HFL_ALLOW_SHARED_BLAS asks, linking the shared")
    message(FATAL_ERROR "The configure that asked for the shared OpenBLAS (exit ${result}):\n${output}")
  endif()
elseif(result EQUAL 0 OR NOT text MATCHES "Missing the static OpenBLAS built for threads .*Debian package libopenblas-pthread-dev.*apt-get install liblapacke-dev libopenblas-pthread-dev.*-DHFL_ALLOW_SHARED_BLAS=ON")
  message(FATAL_ERROR "The configure without the static OpenBLAS (exit ${result}) did not stop naming the packages:\n${output}")
endif()
