# The allocation counter, for executables only: its objects replace malloc
# and its relatives in the program that links them (which exports them, see
# ENABLE_EXPORTS), so it is never part of a library.
if(NOT TARGET plughost_allocation_counting)
  add_library(plughost_allocation_counting OBJECT
              ${CMAKE_CURRENT_LIST_DIR}/AllocationCounting.cpp)
  target_include_directories(plughost_allocation_counting PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
endif()
