#pragma once

#include <cstdint>

struct xcb_connection_t;

// The application's X connection, or none when it does not run on X11.
xcb_connection_t* x11Connection();

// The X11 atom of a name on that connection, or none (0) off X11.
uint32_t x11Atom(const char* name);
