# Writes a C++ array of a shader's microcode words (host order) from its text, through the
# shader assembler: cmake -DASSEMBLER=... -DINPUT=... -DNAME=... -DOUTPUT=... -P shader_words.cmake
execute_process(COMMAND ${ASSEMBLER} --hex ${INPUT} OUTPUT_VARIABLE hex ERROR_VARIABLE error RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "shader_asm failed on ${INPUT}: ${error}")
endif()
string(REGEX MATCHALL "[0-9A-F]+" words "${hex}")
set(text "// Written from ${INPUT} by the shader assembler at build time.\ninline constexpr uint32_t ${NAME}[] = {\n")
foreach(word IN LISTS words)
  string(APPEND text "    0x${word},\n")
endforeach()
string(APPEND text "};\n")
file(WRITE ${OUTPUT}.tmp "${text}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
