# cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DC_COMPILER=...
#       -DGENERATOR=... -DCONFIG=... -P installCheck.cmake
# Installs the library, development and tool components into WORK_DIR/prefix,
# checks the files, builds the consumer program through pkg-config and through
# find_package(inkband), and runs both and the installed tool.
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

foreach(component library development tool)
  set(config_args "")
  if(CONFIG)
    set(config_args --config ${CONFIG})
  endif()
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component ${component} ${config_args})
endforeach()

file(GLOB_RECURSE pc_files ${prefix}/*/inkband.pc)
file(GLOB_RECURSE config_files ${prefix}/*/inkbandConfig.cmake)
file(GLOB_RECURSE libraries ${prefix}/*/libinkband.so)
foreach(what pc_files config_files libraries)
  list(LENGTH ${what} n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "expected one installed file for ${what}, found: '${${what}}'")
  endif()
endforeach()
foreach(f include/inkband/output.h bin/inkband)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
get_filename_component(lib_dir ${libraries} DIRECTORY)

# pkg-config
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run(${PKG_CONFIG} --cflags --libs inkband)
string(STRIP "${run_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${C_COMPILER} -std=c11 -Wall -Werror ${CONSUMER_DIR}/consumer.c ${flags} -Wl,-rpath,${lib_dir}
    -o ${WORK_DIR}/consumer-pkg-config)
run(${WORK_DIR}/consumer-pkg-config)
message(STATUS "pkg-config: ${run_output}")

# find_package
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer-build -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer-build)
run(${WORK_DIR}/consumer-build/consumer)
message(STATUS "find_package: ${run_output}")

# The installed tool finds the installed library.
run(${prefix}/bin/inkband modes)
if(NOT run_output MATCHES "\n51,0,0,1,0,0 ")
  message(FATAL_ERROR "the installed tool's mode list lacks 51,0,0,1,0,0")
endif()
