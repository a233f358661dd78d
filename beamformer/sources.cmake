# The files of the module (the host binding and the instance over the
# engine), for the main build and the fuzz build.
set(ZK_MODULE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../host/effect_base.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../host/exports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/operations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parameters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pins.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugin.cpp)
