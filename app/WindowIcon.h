#pragma once

#include <cstddef>

// The program's icon (the installed 256 x 256 PNG), built into the executable so that the window
// shows it whether the program runs from the source tree or from an installation.
const unsigned char* WindowIconPng();
size_t WindowIconPngSize();
