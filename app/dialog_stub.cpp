// Placeholder settings dialog: reported as not shown, the settings stand.
#include "app/app.h"
int settings_dialog() { return -1; }
