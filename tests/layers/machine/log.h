// A lower layer reaching up, by a relative path.
#pragma once

#include "../devices/intc.h"
