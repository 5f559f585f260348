// The fuzzer runs quiet: no line per input.
#include "tests/fuzz/fuzz.h"

bool fuzz_report = false;
