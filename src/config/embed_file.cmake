# Turns one binary file into a C++ source that defines it as a byte array:
#   cmake -DINPUT=<file> -DOUTPUT=<source.cpp> -DNAME=<identifier> -P embed_file.cmake
# The source defines vantrel::embedded::<NAME> (std::span<const std::uint8_t>).
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
# Sixteen bytes a line keep the generated file readable.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} by embed_file.cmake; do not edit.
#include \"config/embedded_files.hpp\"

namespace vantrel::embedded {
namespace {
const std::uint8_t ${NAME}_bytes[${byte_count}] = {
    ${bytes}
};
}  // namespace
const std::span<const std::uint8_t> ${NAME}{${NAME}_bytes, ${byte_count}};
}  // namespace vantrel::embedded
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
