# The files of zkharness and zkvalidate, for the main build and the fuzz
# build.
set(ZK_HARNESS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/blocks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/describe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/instance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module.cpp)
set(ZK_VALIDATE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/validate_generator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/validate_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/validate_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/validate_runner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/validate_runner_checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/validate_runner_process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/validate_runner_reach.cpp
  ${CMAKE_CURRENT_LIST_DIR}/validate_traps.cpp)
