// aacdec IN.aac|IN.units OUT.pcm: decodes an ADTS file (or a units file) to interleaved 16-bit PCM with
// the kit's AAC decoder (the wrapper's configuration: fold to stereo, mono
// doubled) and prints the stream's rate, channels and frame count. For tests,
// the fixture script and the benchmark (OUT /dev/null: the PCM is not kept).
#include <cstdio>

#include <string>

#include "aac_run.h"
#include "aac_writer.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: aacdec IN.aac OUT.pcm\n");
        return 2;
    }
    auto file = aactest::read_file(argv[1]);
    aactest::decoder d;
    aactest::decode_result r;
    std::string name = argv[1];
    aacw::stream units;
    if (name.size() > 6 && name.substr(name.size() - 6) == ".units" && aacw::read_units_file(file, &units))
        r = aactest::decode_raw(units.asc, units.units, d);  // an AudioSpecificConfig and raw units
    else
        r = aactest::decode_adts(file, d, std::string(argv[2]) != "/dev/null");
    if (r.init < 0) {
        std::fprintf(stderr, "aacdec: not an AAC stream (%ld)\n", r.init);
        return 1;
    }
    int bad = 0;
    for (auto& f : r.frames)
        if (f.info.error_code) bad++;
    FILE* out = std::fopen(argv[2], "wb");
    if (!out) return 1;
    std::fwrite(r.pcm.data(), 2, r.pcm.size(), out);
    std::fclose(out);
    std::printf("rate %u channels %u frames %zu errors %d\n", r.rate, r.channels, r.frames.size(), bad);
    return bad ? 1 : 0;
}
