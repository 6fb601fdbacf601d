# One static library per source folder; the folder's headers are included
# as "folder/Header.h" from the project root. A folder of headers alone
# (no SOURCES) is an interface library that names what its headers need.
function(quarn_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  if(NOT ARG_SOURCES)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
endfunction()

# One test program per source folder; every test case becomes a ctest test.
# SANITIZED_TIMEOUT: seconds a test may take in a sanitizer build (300).
function(quarn_test name)
  cmake_parse_arguments(ARG "" "SANITIZED_TIMEOUT" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} quarn_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  if(QUARN_SANITIZE)
    if(NOT ARG_SANITIZED_TIMEOUT)
      set(ARG_SANITIZED_TIMEOUT 300)
    endif()
    # Leaks reported from inside Qt and libdbus alone are not ours (see the file).
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_SANITIZED_TIMEOUT}
                         ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()
