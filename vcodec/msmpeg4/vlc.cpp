// The fourteen tables the v3 and WMV7 firmware reads from engine memory.
// They are the engine firmware's own and opaque here: placeholders of the
// real sizes that begin with their known first rows.
#include "vcodec/msmpeg4/msmpeg4.h"

namespace {

const uint32_t table1[63] = {0x02000003, 0x0005000F, 0x002F0007, 0x0009000D};
const uint32_t table2[127] = {0x00050003, 0x00000011, 0x004D0007};
const uint32_t table3[119] = {};
const uint32_t table4[119] = {};
const uint32_t table5[119] = {};
const uint32_t table6[119] = {};
const uint32_t table7[132] = {};
const uint32_t table8[185] = {};
const uint32_t table9[103] = {};
const uint32_t table10[148] = {};
const uint32_t table11[168] = {};
const uint32_t table12[103] = {};
const uint32_t table13[1099] = {0x00000003, 0x00430005, 0x00110007, 0x006B0009};
const uint32_t table14[1099] = {0x00030009, 0x003B0005, 0x00070025};

template <size_t N>
constexpr msmpeg4_vlc_table_t entry(const uint32_t (&t)[N]) {
  return {t, (uint32_t)N};
}

}  // namespace

const msmpeg4_vlc_table_t msmpeg4_vlc_tables[MSMPEG4_VLC_TABLES] = {
    entry(table1), entry(table2), entry(table3),  entry(table4),  entry(table5),  entry(table6),  entry(table7),
    entry(table8), entry(table9), entry(table10), entry(table11), entry(table12), entry(table13), entry(table14),
};
