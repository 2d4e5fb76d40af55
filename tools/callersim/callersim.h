// callersim: a stand-in for the caller-ID box library, as a shared object that exports the
// SW_* functions the service calls (C linkage, 32-bit integers).
//
// A test in the same process sets the box up through the callersim_* functions: link the
// test to the `callersim` target and let the service load the same file (for example as
// ./SWind.so, a link to it) — the loader gives both one instance. When the service
// loads the library in a process that does not drive it, the environment sets the box
// up: CALLERSIM_LINES (line count, default 1), CALLERSIM_INIT (SW_Init's result,
// default 1) and CALLERSIM_NUMBERS (a file of "line number" rows, read at SW_Init: each
// row queues one number for that line).
//
// SW_ReceiveCID(line, buf) takes the oldest queued number of the line: it writes the
// number's bytes (at most 15) and a zero byte into the 16-byte buffer and returns 1; with
// nothing queued it returns 0 and leaves the buffer alone.
#pragma once

#include <cstdint>

extern "C" {

// The box's entry points.
int32_t SW_Init(void);
int32_t SW_Free(void);
int32_t SW_GetCount(void);
int32_t SW_SetType(int32_t lines);
int32_t SW_ReceiveCID(int32_t line, char* buf);

// Control from a test.
void callersim_reset(void);
void callersim_set_init_result(int32_t result);
void callersim_set_line_count(int32_t lines);
// Queues a number for a line; `result` is what SW_ReceiveCID returns for it (1 normally;
// a number of "" with result 1 is a call without a number).
void callersim_queue(int32_t line, const char* number, int32_t result);
// How often SW_ReceiveCID was called for a line, and the last SW_SetType argument.
int32_t callersim_receive_calls(int32_t line);
int32_t callersim_set_type_arg(void);
}
