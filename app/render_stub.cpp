// Placeholder offline renderer.
#include "app/app.h"
#include <cstdio>
// Ignores the options and draws nothing: every call reports failure with status 1.
int run_render(const Options&) { fprintf(stderr, "zirn: offline rendering not built yet\n"); return 1; }
