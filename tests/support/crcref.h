// Committed CRC references of the end-to-end fixtures: beside each fixture
// that sondrel plays lies the CRC list its default playback writes, named
// <fixture>.<list>, e.g. tests/data/mpegvideo/clip.m1v.dump_176x144.crc.
// A test compares the lists of its run with them, as a framecrc reference.
//
// When a change of the output is intended, regenerate them with
//   KIT_UPDATE_REFERENCES=1 ctest --test-dir build
// and review the difference (git diff tests/data) before committing it.
#pragma once

#include <string>

namespace kit_test {

// Compares every dump_*.crc list in runDir with the reference of the same
// name beside fixture (the fixture's path); a reference the run did not
// write fails too. With KIT_UPDATE_REFERENCES set, writes the run's lists as
// the references instead and removes the ones it did not write.
void expect_crc_reference(const std::string& fixture, const std::string& runDir);

}  // namespace kit_test
