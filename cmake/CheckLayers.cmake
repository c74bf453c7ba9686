# Fails when a file of the product includes a header of a layer its own layer does not link, or
# when a platform header appears outside the adapters. Run as a test of the native tree:
#   cmake -DLAYERS=<build>/generated/layers.cmake -DSOURCE_DIR=<repo>/src -P CheckLayers.cmake
#
# LAYERS is written at configure time from the library targets themselves (velaxis_library in
# Velaxis.cmake): for each layer, its folder under src/ and the folders of the layers it links
# directly. What those link in turn is not allowed: a file that uses a layer says so in its own
# layer's link line. So the link lines are the one statement of who may use whom, and this check
# holds the include lines to them. A file belongs to the layer whose folder is the longest prefix
# of its path; files outside every layer (main.cpp, the composition root) may include anything.
#
# Platform headers: <windows.h> and the other Win32 headers only in a win32/ folder, the POSIX
# system headers only in a posix/ folder.

cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED LAYERS OR NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DLAYERS=<layers.cmake> -DSOURCE_DIR=<src> -P CheckLayers.cmake")
endif()
include(${LAYERS})  # sets VELAXIS_LAYER_FOLDERS and, per folder F, VELAXIS_LAYER_USES_<F>

set(win32_headers "windows|winsock2|ws2tcpip|mswsock|bcrypt|winsvc|winternl|userenv|wtsapi32|wininet|shlobj|sddl|aclapi|processthreadsapi|winver")
set(posix_headers "unistd|fcntl|pthread|spawn|dirent|signal|sched|poll|netinet/[a-z]+|arpa/[a-z]+|sys/[a-z_]+|openssl/[a-z0-9_]+")

# The layer folder that owns `path` (relative to SOURCE_DIR), or "" for none.
function(owning_layer path out)
  set(best "")
  string(LENGTH "" best_length)
  foreach(folder IN LISTS VELAXIS_LAYER_FOLDERS)
    string(LENGTH "${folder}/" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(head STREQUAL "${folder}/" AND length GREATER best_length)
      set(best ${folder})
      set(best_length ${length})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
list(SORT files)
set(faults 0)
foreach(file IN LISTS files)
  owning_layer("${file}" layer)
  file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" header "${line}")
    if(line MATCHES "<(${win32_headers})\\.h>" AND NOT file MATCHES "(^|/)win32/")
      message("${file}: includes <${header}> outside a win32/ folder")
      math(EXPR faults "${faults} + 1")
    elseif(line MATCHES "<(${posix_headers})\\.h>" AND NOT file MATCHES "(^|/)posix/")
      message("${file}: includes <${header}> outside a posix/ folder")
      math(EXPR faults "${faults} + 1")
    elseif(line MATCHES "\"" AND NOT layer STREQUAL "")
      owning_layer("${header}" used)
      if(NOT used STREQUAL "" AND NOT used IN_LIST VELAXIS_LAYER_USES_${layer})
        message("${file}: includes \"${header}\", but the layer ${layer} does not link the layer ${used}")
        math(EXPR faults "${faults} + 1")
      endif()
    endif()
  endforeach()
endforeach()

list(LENGTH files checked)
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} include(s) against the layers, in ${checked} files")
endif()
message("layers: ${checked} files, every include within its layer's links")
