// A higher layer using a lower one and itself.
#pragma once

#include "../machine/clock.h"
#include "devices/intc.h"
#include "machine/bus.h"
