#pragma once
// The targets' own code (scripted peers, checks of the results) is not what
// is being explored: left without coverage, its loops neither cost a call per
// comparison nor count as progress. The support library is built so whole.
#define FUZZ_HARNESS __attribute__((no_sanitize("coverage")))
