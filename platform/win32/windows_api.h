// <windows.h> as every Windows file here takes it: without the rarely used
// parts (and without winsock.h, which socket_layer.h brings in itself), and
// without the min and max macros that would break std::min and std::max.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
