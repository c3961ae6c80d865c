find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

# Warnings are errors wherever the tests are built, so every engineer sees them locally.
option(TERVO_WERROR "Treat compiler warnings as errors" ${TERVO_TESTS})

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
if(TERVO_WERROR)
  add_compile_options(-Werror)
endif()

if(TERVO_SANITIZE AND TERVO_TSAN)
  message(FATAL_ERROR "TERVO_SANITIZE and TERVO_TSAN are separate flavours")
endif()
if(TERVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TERVO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# The fuzz flavour instruments every library for coverage; the fuzz targets add libFuzzer's main.
if(TERVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "The fuzz flavour needs clang (libFuzzer)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
