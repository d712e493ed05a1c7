# Writes a C++ source holding compressed pages as static byte arrays.
# -DPAGES="key=file|key=file|..." (stored order) -DOUTPUT=<source to write>
string(REPLACE "|" ";" page_entries "${PAGES}")
set(arrays "")
set(table "")
set(index 0)
foreach(entry IN LISTS page_entries)
  string(FIND "${entry}" "=" split)
  string(SUBSTRING "${entry}" 0 ${split} key)
  math(EXPR file_start "${split} + 1")
  string(SUBSTRING "${entry}" ${file_start} -1 file)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "constexpr std::uint8_t kPage${index}[] = {${bytes}};\n")
  string(APPEND table "    {\"${key}\", std::span<const std::uint8_t>(kPage${index})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from the files under ui/; do not edit.
#include \"desktop/context/embedded_page_table.h\"

namespace pelorin::desktop {
namespace {
${arrays}
constexpr StoredPage kPages[] = {
${table}};
}  // namespace

std::span<const StoredPage> embedded_page_table() { return kPages; }

}  // namespace pelorin::desktop
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
