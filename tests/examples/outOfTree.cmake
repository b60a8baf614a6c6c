# cmake -DBUILD= -DSOURCE= -DWORK= -DTOOLCHAIN= -DTOOL= -P outOfTree.cmake
# Installs BUILD's framework to WORK/prefix, configures and builds the
# project in SOURCE against it with the installed toolchain file TOOLCHAIN,
# and validates the plug-in it makes with TOOL.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
run("installing the framework" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})

# What the package holds: the framework and nothing of the effects or tools.
set(package ${prefix}/lib/cmake/PluginFramework)
foreach(file ${package}/PluginFrameworkConfig.cmake ${package}/PluginFrameworkConfigVersion.cmake
             ${package}/Plugin.cmake ${package}/pluginEntry.cpp ${package}/toolchain-linux64.cmake
             ${package}/toolchain-linux32.cmake ${package}/toolchain-mingw64.cmake
             ${package}/toolchain-mingw32.cmake ${prefix}/include/framework/Effect.h
             ${prefix}/include/framework/TextSizes.h ${prefix}/lib/libpluginframework.a)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "the installed package lacks ${file}")
  endif()
endforeach()
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
list(FILTER installed INCLUDE REGEX "(QERN|GAIN|TRIM|plughost)")
if(installed)
  message(FATAL_ERROR "the framework's package installs more than the framework: ${installed}")
endif()

# Nothing of the source tree on the way: only the prefix and the example.
run("configuring the example" ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build
    -DCMAKE_TOOLCHAIN_FILE=${package}/${TOOLCHAIN} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_BUILD_TYPE=Release)
run("building the example" ${CMAKE_COMMAND} --build ${WORK}/build)
set(plugin ${WORK}/build/FLIP.so)
if(NOT EXISTS ${plugin})
  message(FATAL_ERROR "the example's build made no ${plugin}")
endif()

run("validating the example" ${TOOL} validate ${plugin} --level 10 --seed 3)
message("${out}")
run("showing the example" ${TOOL} info ${plugin})
foreach(shown "Effect name +Flip" "Flip +0[.]000000 +off")
  if(NOT out MATCHES "${shown}")
    message(FATAL_ERROR "plughost info does not show '${shown}':\n${out}")
  endif()
endforeach()

# The on/off display is what --set takes, and what plays.
run("rendering through the example" ${TOOL} render ${plugin} --length 0.1 --set flip=on
    -o ${WORK}/flip.wav)
if(NOT out MATCHES "parameter 0 Flip = on \\(raw [0-9.]+\\)")
  message(FATAL_ERROR "--set flip=on did not switch FLIP on:\n${out}")
endif()
