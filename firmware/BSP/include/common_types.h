// Basic fixed-width types shared by the whole firmware.
#pragma once

#include <stdint.h>
#include <stddef.h>

typedef int8_t int8;
typedef int16_t int16;
typedef int32_t int32;
typedef uint8_t uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;
typedef uint64_t uint64;
typedef uint8_t boolean;

#define TRUE 1
#define FALSE 0
#define ON 1
#define OFF 0
