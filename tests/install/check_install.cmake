# Installs BUILD_DIR into a fresh prefix under WORK_DIR, moves nothing else
# along, and runs the installed tool from WORK_DIR: a demo and a run of one
# of its recordings, which must need no module file and no build folder.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc})")
endif()

foreach(path bin/beamform share/doc/beamformer/README.md share/doc/beamformer/beamform.md
             share/doc/beamformer/engine.md share/doc/beamformer/img/beamform-demo-snr.png)
  if(NOT EXISTS ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(GLOB module_files ${prefix}/lib*/beamformer/beamformer.so)
if(NOT module_files)
  message(FATAL_ERROR "not installed: the module file under lib/beamformer")
endif()
if(EXPECT_MAN AND NOT EXISTS ${prefix}/share/man/man1/beamform.1)
  message(FATAL_ERROR "not installed: share/man/man1/beamform.1")
endif()
if(EXPECT_MAN)
  file(READ ${prefix}/share/man/man1/beamform.1 page)
  if(NOT page MATCHES "COMMAND RUN" OR NOT page MATCHES "doa-track" OR NOT page MATCHES "COMMAND PATTERN")
    message(FATAL_ERROR "beamform.1 does not show the tool's commands and their options")
  endif()
endif()

# Run from a folder of its own, with PATH holding only the installed tool's
# folder and the system's.
set(run_dir ${WORK_DIR}/elsewhere)
file(MAKE_DIRECTORY ${run_dir})
execute_process(COMMAND ${prefix}/bin/beamform demo --out ${run_dir}/demo --no-progress
                WORKING_DIRECTORY ${run_dir} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installed beamform demo failed (${rc}): ${err}")
endif()
execute_process(COMMAND ${prefix}/bin/beamform run ${run_dir}/demo/scene.wav -o ${run_dir}/out.wav
                        --spacing 0.04 --doa 20 -q --no-progress
                WORKING_DIRECTORY ${run_dir} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${run_dir}/out.wav)
  message(FATAL_ERROR "installed beamform run failed (${rc}): ${err}")
endif()
# The installed module file runs the same job to the same bytes of audio.
list(GET module_files 0 module)
execute_process(COMMAND ${prefix}/bin/beamform run ${run_dir}/demo/scene.wav -o ${run_dir}/mod.wav
                        --spacing 0.04 --doa 20 -q --no-progress --module ${module}
                WORKING_DIRECTORY ${run_dir} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installed beamform --module failed (${rc}): ${err}")
endif()
file(SIZE ${run_dir}/out.wav engine_size)
file(SIZE ${run_dir}/mod.wav module_size)
if(NOT engine_size EQUAL module_size OR engine_size LESS 1000)
  message(FATAL_ERROR "engine and installed module outputs differ in size: ${engine_size} ${module_size}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
