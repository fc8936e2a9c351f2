// A lower layer reaching up, by the layer's path.
#pragma once

#include "devices/intc.h"
#include "machine/clock.h"
