// Sample type: one signed 16-bit audio sample; sounds are addressed as fix16 pointers.
#pragma once

#include "common_types.h"

typedef int16 fix16;
