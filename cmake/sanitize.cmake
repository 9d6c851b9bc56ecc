# Sanitizer and fuzzing builds, applied to every target of the build.
#
#   -DLUNVO_SANITIZE=address,undefined   AddressSanitizer + UndefinedBehaviorSanitizer
#   -DLUNVO_SANITIZE=thread              ThreadSanitizer
#   -DLUNVO_FUZZ=ON                      libFuzzer targets in fuzz/ (clang only); implies
#                                        address,undefined unless LUNVO_SANITIZE says otherwise
#
# Every sanitizer report is fatal (no recovery), so a test run that trips one fails.
set(LUNVO_SANITIZE "" CACHE STRING "sanitizers for every target: address,undefined | thread | empty for none")
option(LUNVO_FUZZ "build the libFuzzer targets in fuzz/ (needs clang)" OFF)

if(LUNVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "LUNVO_FUZZ needs clang (configure with CC=clang CXX=clang++)")
  endif()
  if(LUNVO_SANITIZE STREQUAL "")
    set(LUNVO_SANITIZE "address,undefined" CACHE STRING "" FORCE)
  endif()
  # Coverage instrumentation for all code but the standard library's (see the list);
  # only the fuzz targets link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link "-fsanitize-coverage-ignorelist=${PROJECT_SOURCE_DIR}/fuzz/coverage-ignore.txt")
endif()

if(NOT LUNVO_SANITIZE STREQUAL "")
  if(LUNVO_SANITIZE STREQUAL "address,undefined" OR LUNVO_SANITIZE STREQUAL "undefined,address")
    set(_lunvo_san address,undefined)
  elseif(LUNVO_SANITIZE STREQUAL "thread")
    set(_lunvo_san thread)
  else()
    message(FATAL_ERROR "LUNVO_SANITIZE must be address,undefined or thread, not '${LUNVO_SANITIZE}'")
  endif()
  message(STATUS "sanitizers: ${_lunvo_san}")
  add_compile_options(-fsanitize=${_lunvo_san} -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${_lunvo_san})
endif()
