# The expected core digest is a build setting. Not given: the digest of the test core built in
# this tree (the demo and test flavour). Given: 64 lower-case hex digits (a release build passes
# the real core's digest), or empty, which means that no core may run.
#
# The test core writes files wherever its argument says, so a service that runs it lets any local
# user write files as LocalSystem: a release (VELAXIS_RELEASE, the `release` preset) refuses to
# configure without a digest, with an empty one, and with the digest of the test flavour's core.
option(VELAXIS_RELEASE "A release build: requires VELAXIS_CORE_SHA256, the real core's digest" OFF)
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

# The digest of the test core exactly as the test flavour (the `windows` preset) builds it from
# these sources: the test core links nothing of the product, is stripped and carries no link time
# stamp, so its bytes depend on its sources and the toolchain only. Built in a tree of its own.
function(velaxis_test_flavour_core_digest out_var)
  set(dir ${CMAKE_BINARY_DIR}/test-flavour-core)
  execute_process(COMMAND ${CMAKE_COMMAND} --preset windows -B ${dir}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} RESULT_VARIABLE configured OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(configured EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir} --target velaxis-test-core
      RESULT_VARIABLE built OUTPUT_VARIABLE log ERROR_VARIABLE log)
  endif()
  set(exe ${dir}/bin/velaxis-test-core.exe)
  if(NOT configured EQUAL 0 OR NOT built EQUAL 0 OR NOT EXISTS ${exe})
    message(FATAL_ERROR "Could not build the test flavour's core to compare digests (in ${dir}):\n${log}")
  endif()
  file(SHA256 ${exe} digest)
  set(${out_var} ${digest} PARENT_SCOPE)
endfunction()

if(VELAXIS_RELEASE)
  if(NOT WIN32)
    message(FATAL_ERROR "A release is a Windows build: configure it with the release preset")
  endif()
  if(NOT VELAXIS_DIGEST_SOURCE STREQUAL "setting" OR VELAXIS_CORE_SHA256 STREQUAL "")
    message(FATAL_ERROR "A release build needs the real core's digest: -DVELAXIS_CORE_SHA256=<64 lower-case hex digits>")
  endif()
  velaxis_test_flavour_core_digest(_velaxis_test_core_digest)
  if(VELAXIS_CORE_SHA256 STREQUAL _velaxis_test_core_digest)
    message(FATAL_ERROR "VELAXIS_CORE_SHA256 is the digest of the test core, which a release must never run")
  endif()
endif()

# The test flavour runs only the test core; its version resource says so.
if(VELAXIS_DIGEST_SOURCE STREQUAL "test-core")
  set(VELAXIS_TEST_FLAVOUR ON)
else()
  set(VELAXIS_TEST_FLAVOUR OFF)
endif()
message(STATUS "Expected core digest: ${VELAXIS_DIGEST_SOURCE}")

# A core runs only from folders that no account but LocalSystem, Administrators, TrustedInstaller
# and the service's own may own or change. Wine shows every file of another Unix user as owned by,
# and open to, the anonymous account (S-1-5-7): where the folders above the build tree (/, /home)
# belong to root, the e2e tests could not run the test core from the build tree. The test flavour
# allows that account; no build with a core digest of its own (a release) may.
option(VELAXIS_TRUST_ANONYMOUS_FOLDERS
  "Test flavour only: a core may run from folders the anonymous account owns or may change (Wine's other Unix users)"
  ${VELAXIS_TEST_FLAVOUR})
if(VELAXIS_TRUST_ANONYMOUS_FOLDERS AND NOT VELAXIS_TEST_FLAVOUR)
  message(FATAL_ERROR "VELAXIS_TRUST_ANONYMOUS_FOLDERS is a setting of the test flavour: a build with a core digest (a release) cannot have it")
endif()

# An owner request is let through only from the process it names or one of the same user, which
# the service learns from the system's connection table. Wine lists every connection without its
# owner (pid 0), so the e2e tests could not ask at all: the test flavour takes such a connection
# for the named owner's own; no build with a core digest of its own (a release) may.
option(VELAXIS_TRUST_UNREPORTED_PEER
  "Test flavour only: a connection the system lists without its owner counts as the claimed owner's (Wine)"
  ${VELAXIS_TEST_FLAVOUR})
if(VELAXIS_TRUST_UNREPORTED_PEER AND NOT VELAXIS_TEST_FLAVOUR)
  message(FATAL_ERROR "VELAXIS_TRUST_UNREPORTED_PEER is a setting of the test flavour: a build with a core digest (a release) cannot have it")
endif()

# The watchdog waits 60 s before its first round, 30 s between rounds and 30 s to confirm a
# residue, so one end-to-end scenario of it takes two minutes. The test flavour also builds
# velaxis-helper-quick-watchdog.exe, the same service on shortened periods, for all but one of
# those scenarios; no build with a core digest of its own (a release) may.
option(VELAXIS_WATCHDOG_TEST_PERIODS
  "Test flavour only: also build velaxis-helper-quick-watchdog.exe, whose watchdog runs on shortened periods"
  ${VELAXIS_TEST_FLAVOUR})
if(VELAXIS_WATCHDOG_TEST_PERIODS AND NOT VELAXIS_TEST_FLAVOUR)
  message(FATAL_ERROR "VELAXIS_WATCHDOG_TEST_PERIODS is a setting of the test flavour: a build with a core digest (a release) cannot have it")
endif()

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
