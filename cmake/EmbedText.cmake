# Writes the bytes of IN as a C++ array into OUT (cmake -DIN=... -DOUT=... -P):
# fixed texts such as the recomposition script are embedded at build time.
file(READ "${IN}" HEX HEX)
string(LENGTH "${HEX}" HEX_LENGTH)
math(EXPR SIZE "${HEX_LENGTH} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," BYTES "${HEX}")
get_filename_component(NAME "${IN}" NAME)
file(WRITE "${OUT}" "// Generated from ${NAME} at build time; do not edit.\n#include <cstddef>\n"
     "extern const unsigned char k${SYMBOL}Bytes[] = {${BYTES} 0};\n"
     "extern const std::size_t k${SYMBOL}Size = ${SIZE};\n")
