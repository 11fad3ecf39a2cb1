// What the seek tests of single-stream files share: the source they
// encode, and where the sound a seek played starts on the file's time line,
// found by correlation with an independent decoder's output.
#pragma once

#include <string>

#include "tests/support/wholeplay.h"

namespace kit_seek {

// 20 s of two different chirps with a little noise, as lavfi input: no
// stretch repeats another within it, so one lag fits best.
constexpr const char* kStereo20 =
    "\"aevalsrc=0.3*sin(2*PI*(200+20*t)*t)+0.1*sin(2*PI*3000*t)+0.05*(random(0)-0.5)|"
    "0.3*sin(2*PI*(300+10*t)*t)+0.05*sin(2*PI*5000*t)+0.05*(random(1)-0.5):d=20\"";

// The time on the file's time line at which `sound` (what played after a
// seek to `asked` seconds) starts, searched within 2 s of `asked`. The
// reference's sample k is the file's at k / rate + `offset` seconds; a
// `periodic` reference repeats (a file made of one piece over and over).
// The first `skip` seconds of the sound (a decoder's mute and fade after a
// seek) are left out of the match. -1 when nothing matches (a correlation
// below 0.9); `matched` gets the best correlation.
double find_landing(const kit_test::Pcm& sound, const kit_test::Pcm& reference, double asked, double offset,
                    bool periodic, double skip = 0.4, double* matched = nullptr);

// Where the sound of a seek made while playing begins in `sound` (what
// played before it, then after it): the first block of 256 samples past
// `from` seconds that no longer matches the reference at its own time
// (placed on the file's time line by `offset`, as above). -1 when every
// block matches.
long split_after_seek(const kit_test::Pcm& sound, const kit_test::Pcm& reference, double offset, double from);

// The position graphrun printed when it applied its first --at command.
double position_at_first_command(const std::string& output);

}  // namespace kit_seek
