# The validator's library: its runner, tests and reports, the public API's
# validation (plughost/Validate.h, plughost/Error.h), with the few tool parts
# it needs, so that a build without the rest of the tool can have it too.
find_package(Threads REQUIRED)
# The allocation counter that the executables running the validator link
# (with AllocationHooks.cpp).
include(${CMAKE_CURRENT_LIST_DIR}/../allocation/allocation.cmake)
set(VALIDATE_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(plughost_validate STATIC
  ${VALIDATE_DIR}/../api/ToolRun.cpp
  ${VALIDATE_DIR}/../api/Validation.cpp
  ${VALIDATE_DIR}/Audio.cpp
  ${VALIDATE_DIR}/NameFilter.cpp
  ${VALIDATE_DIR}/Report.cpp
  ${VALIDATE_DIR}/TestsBasic.cpp
  ${VALIDATE_DIR}/TestsProcess.cpp
  ${VALIDATE_DIR}/Validate.cpp
  ${VALIDATE_DIR}/ValidateTest.cpp)
target_include_directories(plughost_validate PUBLIC ${VALIDATE_DIR}/.. ${VALIDATE_DIR}/../../include)
if(TARGET plughost_engine)
  target_link_libraries(plughost_validate PUBLIC plughost_engine Threads::Threads)
else()
  target_sources(plughost_validate PRIVATE
    ${VALIDATE_DIR}/../files/Error.cpp
    ${VALIDATE_DIR}/../files/FileNames.cpp
    ${VALIDATE_DIR}/../files/Json.cpp
    ${VALIDATE_DIR}/../files/Messages.cpp
    ${VALIDATE_DIR}/../plugin/LoadedPlugin.cpp
    ${VALIDATE_DIR}/../files/OutputFiles.cpp
    ${VALIDATE_DIR}/../files/SearchPaths.cpp
    ${VALIDATE_DIR}/../process/ChildPool.cpp
    ${VALIDATE_DIR}/../process/Process.cpp
    ${VALIDATE_DIR}/../scan/PluginList.cpp
    ${VALIDATE_DIR}/../scan/PluginNames.cpp
    ${VALIDATE_DIR}/../scan/ScanCache.cpp)
  if(WIN32)
    target_sources(plughost_validate PRIVATE ${VALIDATE_DIR}/../process/ProcessWindows.cpp)
  else()
    target_sources(plughost_validate PRIVATE ${VALIDATE_DIR}/../process/ProcessPosix.cpp)
  endif()
  target_link_libraries(plughost_validate PUBLIC host Threads::Threads)
  # Its plughost has no probe command: plug-ins are found by file name only.
  target_compile_definitions(plughost_validate PRIVATE PLUGHOST_VALIDATE_ONLY)
endif()
