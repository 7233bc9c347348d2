#pragma once

#include "Base/Debug.h"

// The module's log, defined with the rest of the process-wide state so that it is built first and
// torn down last.
extern Debug debug;
