# Compiler and linker options of a sanitizer build (VANTREL_SANITIZE in the top-level CMakeLists).
# Every target of the build gets them, so that the libraries under test and the test programs are
# instrumented alike; what a report then does is set by the environment that scripts/test gives
# the tests (each report is written to a file, and any file fails the run).
#
# VANTREL_LIBFUZZER turns an address build into one for in-process fuzzing (scripts/fuzz): clang
# with libc++ (libc++ 16 has <expected>; clang cannot compile libstdc++ 12's), every target with
# libFuzzer's coverage instrumentation, and the fuzz targets linked with libFuzzer's own main.
option(VANTREL_LIBFUZZER "Build the fuzz targets for libFuzzer (clang with libc++, address sanitizer build only)" OFF)

if(VANTREL_LIBFUZZER)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT VANTREL_SANITIZE STREQUAL "address")
    message(FATAL_ERROR "A libFuzzer build is made with clang and VANTREL_SANITIZE=address")
  endif()
  add_compile_options(-stdlib=libc++ -fsanitize=fuzzer-no-link)
  add_link_options(-stdlib=libc++)
  # libc++'s counterpart of libstdc++'s checks below.
  add_compile_definitions(_LIBCPP_ENABLE_ASSERTIONS=1)
elseif(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "Sanitizer builds are made with GCC (the project's C++23 needs libstdc++'s <expected>)")
endif()

if(VANTREL_SANITIZE STREQUAL "address")
  # UndefinedBehaviorSanitizer stops at its first report like the other two; LeakSanitizer comes
  # with AddressSanitizer. The library's own checks catch an index past the end that still lies
  # inside a container's allocation, which AddressSanitizer cannot see.
  set(vantrel_sanitizer_options -fsanitize=address,undefined -fno-sanitize-recover=all)
  if(NOT VANTREL_LIBFUZZER)
    add_compile_definitions(_GLIBCXX_ASSERTIONS)
  endif()
elseif(VANTREL_SANITIZE STREQUAL "thread")
  set(vantrel_sanitizer_options -fsanitize=thread)
else()
  message(FATAL_ERROR "VANTREL_SANITIZE is address, thread or empty, not '${VANTREL_SANITIZE}'")
endif()

add_compile_options(${vantrel_sanitizer_options} -fno-omit-frame-pointer -O1)
add_link_options(${vantrel_sanitizer_options})
