// A layer using its own headers and outside ones only.
#pragma once

#include "clock_rate.h"
#include <cstdint>
