# Stops the configuration on a target or compiler the code is not written for: the kernel has
# SSE intrinsics in a public header, and the libraries and orvek_verify use Linux interfaces
# (syscall, mmap, malloc_usable_size, signal frames).
set(orvek_supported "orvek supports Linux on x86-64 (64-bit), compiled with GCC 12 or later or Clang 14 or later")

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  message(FATAL_ERROR "${orvek_supported}; this target system is ${CMAKE_SYSTEM_NAME}.")
endif()
if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  message(FATAL_ERROR "${orvek_supported}; this target processor is ${CMAKE_SYSTEM_PROCESSOR}.")
endif()
# -m32 and -mx32 keep the processor but not the 64-bit pointers.
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
  message(FATAL_ERROR "${orvek_supported}; this target has ${CMAKE_SIZEOF_VOID_P}-byte pointers.")
endif()

set(orvek_compiler_supported OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
  set(orvek_compiler_supported ON)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 14)
  set(orvek_compiler_supported ON)
endif()
if(NOT orvek_compiler_supported)
  message(FATAL_ERROR "${orvek_supported}; this compiler is ${CMAKE_CXX_COMPILER_ID} "
    "${CMAKE_CXX_COMPILER_VERSION} (${CMAKE_CXX_COMPILER}).")
endif()
