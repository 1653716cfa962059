// Limits the string library takes from this header.
#pragma once
#include <stddef.h>
#include <stdint.h>
#define LUAI_MAXCAPTURES 10
