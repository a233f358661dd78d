# The files of zkdsp, for the main build and the fuzz build.
set(ZK_DSP_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/aligned.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fft.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fft_engine_avx2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fft_engine_baseline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fft_small.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fft_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vector.cpp)
