# The validator's library: its runner and tests, with the few tool parts it
# needs, so that a build without the rest of the tool can have it too.
find_package(Threads REQUIRED)
set(VALIDATE_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(plughost_validate STATIC
  ${VALIDATE_DIR}/Audio.cpp
  ${VALIDATE_DIR}/NameFilter.cpp
  ${VALIDATE_DIR}/TestsBasic.cpp
  ${VALIDATE_DIR}/TestsProcess.cpp
  ${VALIDATE_DIR}/Validate.cpp
  ${VALIDATE_DIR}/ValidateTest.cpp)
target_include_directories(plughost_validate PUBLIC ${VALIDATE_DIR}/..)
if(TARGET plughost_core)
  target_link_libraries(plughost_validate PUBLIC plughost_core Threads::Threads)
else()
  target_sources(plughost_validate PRIVATE
    ${VALIDATE_DIR}/../FileNames.cpp
    ${VALIDATE_DIR}/../Json.cpp
    ${VALIDATE_DIR}/../LoadedPlugin.cpp
    ${VALIDATE_DIR}/../OutputFiles.cpp
    ${VALIDATE_DIR}/../Process.cpp)
  target_link_libraries(plughost_validate PUBLIC host Threads::Threads)
endif()
