/*
 * Holds the one sink pointer, null until a port sets it.
 */
#include "model_trace.h"

extern "C" {
const model_trace_sink* model_trace = nullptr;
}
