# add_plugin(NAME core-target sources...): a plug-in library named NAME that
# exports only "main", built from the framework's entry and the given sources.
#
# Used in this source tree and, through the installed package's
# PluginFrameworkConfig.cmake, by effects built outside it: the entry's
# source, the export files and the framework's target are found beside this
# file, wherever it was included from.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/pluginEntry.cpp) # the installed package
  set_property(GLOBAL PROPERTY PLUGIN_FRAMEWORK_ENTRY ${CMAKE_CURRENT_LIST_DIR}/pluginEntry.cpp)
  set_property(GLOBAL PROPERTY PLUGIN_FRAMEWORK_TARGET PluginFramework::framework)
else() # the source tree
  set_property(GLOBAL PROPERTY PLUGIN_FRAMEWORK_ENTRY
                               ${CMAKE_CURRENT_LIST_DIR}/../framework/src/pluginEntry.cpp)
  set_property(GLOBAL PROPERTY PLUGIN_FRAMEWORK_TARGET framework)
endif()
set_property(GLOBAL PROPERTY PLUGIN_FRAMEWORK_FILES ${CMAKE_CURRENT_LIST_DIR})

function(add_plugin name core)
  get_property(entry GLOBAL PROPERTY PLUGIN_FRAMEWORK_ENTRY)
  get_property(framework GLOBAL PROPERTY PLUGIN_FRAMEWORK_TARGET)
  get_property(files GLOBAL PROPERTY PLUGIN_FRAMEWORK_FILES)
  add_library(${name} SHARED ${entry} ${ARGN})
  target_link_libraries(${name} PRIVATE ${core} ${framework})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
  if(WIN32)
    set(PLUGIN_NAME ${name})
    configure_file(${files}/plugin.def.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.def @ONLY)
    target_sources(${name} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${name}.def)
    # Statically linked runtime: the DLL imports only Windows system DLLs.
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++
                        -Wl,--kill-at -Wl,--no-insert-timestamp)
  else()
    target_link_options(${name} PRIVATE -Wl,--version-script=${files}/plugin.map -Wl,-z,now)
    # PLUGIN_STRICT_LINK is an option of this source tree; elsewhere it is on.
    if(NOT DEFINED PLUGIN_STRICT_LINK OR PLUGIN_STRICT_LINK)
      target_link_options(${name} PRIVATE -static-libgcc -static-libstdc++ -Wl,-z,defs)
      target_compile_definitions(${name} PRIVATE PLUGIN_OWN_CXX_RUNTIME)
    endif()
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${files}/plugin.map)
  endif()
  set_property(GLOBAL APPEND PROPERTY PLUGIN_TARGETS ${name})
endfunction()
