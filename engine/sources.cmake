# The files of zkengine, for the main build and the fuzz build.
set(ZK_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/beamformer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/buffers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/direction_grid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/estimates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/localizer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/localizer_kernels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/localizer_kernels_avx2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/steering.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tracker.cpp)
