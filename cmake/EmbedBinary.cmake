# cmake -DINPUT=<bin> -DOUTPUT=<cpp> -DSYMBOL=<name> -DHEADER=<include> -P EmbedBinary.cmake
# Writes the bytes of INPUT as the definition of a std::array<uint8_t, N>.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
set(body "")
set(line "")
set(count 0)
foreach(at RANGE 0 ${digits} 2)
  if(at EQUAL digits)
    break()
  endif()
  string(SUBSTRING "${hex}" ${at} 2 byte)
  string(APPEND line "0x${byte},")
  math(EXPR count "${count} + 1")
  if(count EQUAL 16)
    string(APPEND body "    ${line}\n")
    set(line "")
    set(count 0)
  endif()
endforeach()
if(NOT line STREQUAL "")
  string(APPEND body "    ${line}\n")
endif()
file(WRITE ${OUTPUT}
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <array>\n#include <cstdint>\n\n#include \"${HEADER}\"\n\n"
  "const std::array<uint8_t, ${size}> ${SYMBOL} = {\n${body}};\n")
