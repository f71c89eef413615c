#pragma once

// The C interface's headers live in include/, so that a C host needs that folder alone.
#include "../../../include/qvResult.h"
