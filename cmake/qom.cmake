# qom_library(NAME DEPS...): one static library per source folder, sources globbed.
# A folder without sources yet gives an interface library with the same links.
function(qom_library name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN} OpenMP::OpenMP_CXX)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN} OpenMP::OpenMP_CXX)
  endif()
endfunction()

# qom_shared_library(NAME DEPS...): a shared library per folder, for state that must
# exist once per process (key state, host log and registry) even with a loaded module.
function(qom_shared_library name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} SHARED ${srcs})
  target_link_libraries(${name} PUBLIC ${ARGN} OpenMP::OpenMP_CXX)
endfunction()

# qom_tests(NAME LIBS...): one test program per tests/ subfolder, from its *_test.cpp files.
function(qom_tests name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE QOM_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
