# Validates a deployment file and writes its header without configuring the whole project:
#   cmake -DTALVEX_DEPLOYMENT=/path/deployment.json [-DOUT=talvex_deployment.h] -P cmake/CheckDeployment.cmake
# Fails with the same message a configure would give.
cmake_minimum_required(VERSION 3.22)
if(NOT DEFINED TALVEX_DEPLOYMENT OR TALVEX_DEPLOYMENT STREQUAL "")
  message(FATAL_ERROR "set -DTALVEX_DEPLOYMENT=/path/deployment.json")
endif()
if(NOT DEFINED OUT OR OUT STREQUAL "")
  set(OUT "${CMAKE_CURRENT_BINARY_DIR}/talvex_deployment.h")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/Deployment.cmake")
talvex_read_deployment("${OUT}")
