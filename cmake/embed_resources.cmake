# cmake -DRES=velmora.res -DOUT=velmora_res.cpp -P embed_resources.cmake
# Writes the bytes of a compiled resource file as the array the host layer's
# resource table reads (platform/host/fake_resources.cpp).
file(READ ${RES} hex HEX)
string(LENGTH "${hex}" cchHex)
math(EXPR cb "${cchHex} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT} "// Written by cmake/embed_resources.cmake from velmora.res; not to be edited.\n"
                  "#include <stddef.h>\n"
                  "extern const unsigned char g_abProgramResources[];\n"
                  "extern const size_t g_cbProgramResources;\n"
                  "const unsigned char g_abProgramResources[] = {\n${bytes}\n};\n"
                  "const size_t g_cbProgramResources = ${cb};\n")
