// The owner of the test programs' precompiled header (kit_test_pch): CMake
// compiles the header along with this empty source.
