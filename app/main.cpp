// Mixora's entry point: the application object runs the start-up, the window's event loop and
// the close routine.
#include "app/VinyraApp.h"

wxIMPLEMENT_APP(VinyraApp);
