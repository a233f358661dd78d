# The files of zkengine, for the main build and the fuzz build.
set(ZK_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/beamformer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/buffers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/estimates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/steering.cpp)
