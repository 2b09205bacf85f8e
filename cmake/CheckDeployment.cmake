# Validates a deployment file and prints its fingerprint without configuring the whole project;
# with OUT, also writes its header there (nothing is written otherwise):
#   cmake -DTALVEX_DEPLOYMENT=/path/deployment.json [-DOUT=talvex_deployment.h] -P cmake/CheckDeployment.cmake
# Fails with the same message a configure would give.
cmake_minimum_required(VERSION 3.22)
if(NOT DEFINED TALVEX_DEPLOYMENT OR TALVEX_DEPLOYMENT STREQUAL "")
  message(FATAL_ERROR "set -DTALVEX_DEPLOYMENT=/path/deployment.json")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/Deployment.cmake")
talvex_read_deployment("${OUT}")
