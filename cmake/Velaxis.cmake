# Helpers shared by every folder's CMakeLists.txt.
#
# The product's code is collected into one static library, `velaxis`, from the folders of its
# subsystems: portable sources go to both builds, adapter sources only to their platform.
#   velaxis_sources(a.cpp b.cpp)            portable logic
#   velaxis_sources(WIN32 x_win32.cpp)      Win32 adapters (windows build only)
#   velaxis_sources(POSIX x_posix.cpp)      native adapters (native build only)
# The native build also gets `velaxis_bench`, the same sources optimised and without
# sanitizers, for benchmarks: figures from an ASan Debug build would mean nothing.

define_property(GLOBAL PROPERTY VELAXIS_SOURCES BRIEF_DOCS "product sources" FULL_DOCS "product sources")

function(velaxis_sources)
  cmake_parse_arguments(ARG "WIN32;POSIX" "" "" ${ARGN})
  if(ARG_WIN32 AND NOT WIN32)
    return()
  endif()
  if(ARG_POSIX AND WIN32)
    return()
  endif()
  set(files)
  foreach(f IN LISTS ARG_UNPARSED_ARGUMENTS)
    get_filename_component(abs ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND files ${abs})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY VELAXIS_SOURCES ${files})
endfunction()

# Warnings and platform definitions for every target of the project.
function(velaxis_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  if(WIN32)
    target_compile_definitions(${target} PRIVATE
      _WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000006
      WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
  endif()
endfunction()

function(velaxis_sanitize target)
  if(VELAXIS_SANITIZERS AND NOT WIN32)
    target_compile_options(${target} PRIVATE -fsanitize=${VELAXIS_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${VELAXIS_SANITIZERS})
  endif()
endfunction()

function(velaxis_platform_libraries target)
  find_package(Threads REQUIRED)
  target_link_libraries(${target} PUBLIC Threads::Threads)
  if(WIN32)
    target_link_libraries(${target} PUBLIC ws2_32 mswsock bcrypt advapi32 wtsapi32 wininet userenv)
  else()
    find_package(OpenSSL REQUIRED)
    target_link_libraries(${target} PUBLIC OpenSSL::Crypto)
  endif()
endfunction()

# Called once at the end of the top-level CMakeLists.txt, when every folder has added its sources.
function(velaxis_finish_libraries)
  get_property(srcs GLOBAL PROPERTY VELAXIS_SOURCES)
  add_library(velaxis STATIC ${srcs})
  velaxis_target_defaults(velaxis)
  velaxis_sanitize(velaxis)
  target_include_directories(velaxis PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(velaxis PUBLIC BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)
  velaxis_platform_libraries(velaxis)
  if(NOT WIN32)
    add_library(velaxis_bench STATIC ${srcs})
    velaxis_target_defaults(velaxis_bench)
    target_compile_options(velaxis_bench PRIVATE -O2)
    target_compile_definitions(velaxis_bench PRIVATE NDEBUG)
    target_include_directories(velaxis_bench PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_definitions(velaxis_bench PUBLIC BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)
    velaxis_platform_libraries(velaxis_bench)
  endif()
endfunction()

# A GoogleTest binary registered with CTest (one CTest entry per binary: starting many processes
# under Wine or ASan costs more than the tests). On the windows build CTest runs it through Wine.
function(velaxis_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  velaxis_target_defaults(${name})
  velaxis_sanitize(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE velaxis GTest::gmock GTest::gtest_main ${ARG_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  if(WIN32)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "WINEPREFIX=${VELAXIS_WINEPREFIX};WINEDEBUG=-all")
  endif()
endfunction()

# An optimised benchmark executable (native build only).
function(velaxis_bench_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  velaxis_target_defaults(${name})
  target_compile_options(${name} PRIVATE -O2)
  target_compile_definitions(${name} PRIVATE NDEBUG)
  target_link_libraries(${name} PRIVATE velaxis_bench ${ARG_LIBS})
endfunction()

set(VELAXIS_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Private Wine prefix for the windows build's tests")
