// The fuzz targets' one entry point, shared by libFuzzer (clang builds with
// -fsanitize=fuzzer) and by the replay driver that the normal test run uses
// to feed each file of the regression corpus through it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Set by the replay driver: each input prints one line saying what became of
// it (the fuzzer runs quiet). Written only by replay.cpp's main.
extern bool fuzz_report;
