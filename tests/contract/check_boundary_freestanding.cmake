# Compiles every source of the module's boundary layer for the Microsoft
# ABI (i686) without any standard or system header: only include/, the
# waist, the layer itself, the Microsoft-ABI build's <cstdint> and <cstddef>
# (msabi/include) and the compiler's own headers beneath them. A boundary
# file that reaches for the standard library, or a header of the core, fails
# here.
#   cmake -DCLANG=... -DSTD=c++20 -DWARNINGS=-Wall;... -DSOURCES=a.cpp;b.cpp -DINCLUDES=dir;dir
#         -DFREESTANDING=dir -P this
execute_process(COMMAND ${CLANG} -print-resource-dir OUTPUT_VARIABLE resource_dir
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
foreach(source IN LISTS SOURCES)
  set(includes -I${FREESTANDING} -isystem ${resource_dir}/include)
  foreach(dir IN LISTS INCLUDES)
    list(APPEND includes -I${dir})
  endforeach()
  execute_process(
    COMMAND ${CLANG} --target=i686-pc-windows-msvc -std=${STD} -fms-extensions -fexceptions -fcxx-exceptions
            -fno-autolink -ffreestanding -nostdinc -fsyntax-only ${WARNINGS} -Werror ${includes} ${source}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${source} does not compile freestanding in the Microsoft ABI:\n${output}")
  endif()
  message(STATUS "freestanding: ${source}")
endforeach()
