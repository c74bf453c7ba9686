# The expected core digest is a build setting. Not given: the digest of the test core built in
# this tree (the demo and test flavour). Given: 64 lower-case hex digits (a release build passes
# the real core's digest), or empty, which means that no core may run.
if(DEFINED VELAXIS_CORE_SHA256)
  if(NOT VELAXIS_CORE_SHA256 STREQUAL "" AND NOT VELAXIS_CORE_SHA256 MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "VELAXIS_CORE_SHA256 must be empty or 64 lower-case hex digits; got \"${VELAXIS_CORE_SHA256}\"")
  endif()
  string(LENGTH "${VELAXIS_CORE_SHA256}" _velaxis_digest_length)
  if(NOT _velaxis_digest_length EQUAL 0 AND NOT _velaxis_digest_length EQUAL 64)
    message(FATAL_ERROR "VELAXIS_CORE_SHA256 must be empty or 64 lower-case hex digits; got ${_velaxis_digest_length} characters")
  endif()
  set(VELAXIS_DIGEST_SOURCE "setting")
else()
  set(VELAXIS_DIGEST_SOURCE "test-core")
endif()
message(STATUS "Expected core digest: ${VELAXIS_DIGEST_SOURCE}")

# Creates `velaxis_expected_digest`, the one translation unit that holds the baked-in digest.
# Call it after the velaxis-test-core target exists.
function(velaxis_expected_digest_library)
  set(out ${CMAKE_BINARY_DIR}/generated/expected_digest.cpp)
  if(VELAXIS_DIGEST_SOURCE STREQUAL "setting")
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DDIGEST=${VELAXIS_CORE_SHA256} -DOUT=${out} -P ${PROJECT_SOURCE_DIR}/cmake/WriteDigest.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/cmake/WriteDigest.cmake
      COMMENT "Baking the configured core digest")
  else()
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:velaxis-test-core> -DOUT=${out} -P ${PROJECT_SOURCE_DIR}/cmake/WriteDigest.cmake
      DEPENDS velaxis-test-core ${PROJECT_SOURCE_DIR}/cmake/WriteDigest.cmake
      COMMENT "Baking the test core's digest")
  endif()
  add_library(velaxis_expected_digest STATIC ${out})
  target_include_directories(velaxis_expected_digest PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()
