# qorva_library(NAME SOURCES... [DEPS lib...])
# Every folder is one static library. Dependencies are PRIVATE links plus the
# source root on the include path, so a library only links what it declares.
function(qorva_library name)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS;SSE2;AVX2" ${ARGN})
  add_library(${name} STATIC ${Q_SOURCES} ${Q_SSE2} ${Q_AVX2})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  if(Q_DEPS)
    target_link_libraries(${name} PRIVATE ${Q_DEPS})
  endif()
  # Each instruction set lives in its own files, compiled with that set's flags only.
  # No contraction into fused multiply-adds: a floating-point kernel must give
  # the same bits as its plain twin.
  if(Q_SSE2)
    set_source_files_properties(${Q_SSE2} PROPERTIES COMPILE_OPTIONS "-msse2;-ffp-contract=off")
  endif()
  if(Q_AVX2)
    set_source_files_properties(${Q_AVX2} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma;-ffp-contract=off")
  endif()
endfunction()

# Turns a file into a C++ byte array: qorva_embed(TARGET file symbol)
function(qorva_embed target file symbol)
  set(out ${PROJECT_BINARY_DIR}/generated/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol} -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
