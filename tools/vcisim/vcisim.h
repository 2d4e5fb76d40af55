// vcisim: a stand-in for the USB-CAN adapter library, as a shared object that exports the
// VCI_* functions the binding calls, backed by a simulated bus.
//
// Load it through the binding by path (vci::InitVCI(path)). A test in the same process
// drives the bus through the vcisim_* functions below: link the test to the `vcisim`
// target (or dlopen the same path) — the loader gives both one instance.
//
// Adapters are device type 4, numbered 0.. in the order they are added. Every frame
// written with VCI_Transmit on a started channel is recorded (and handed to the transmit
// hook, if any); frames injected with vcisim_inject come back from VCI_Receive, oldest
// first, with the library's time stamp filled. A channel set to fault answers
// VCI_Receive with 0xFFFFFFFF. A device that is not open answers 0 to every call but
// VCI_Receive (0xFFFFFFFF) and the find calls.
//
// When the library is loaded by a process that does not drive it (the service itself),
// the environment variable VCISIM_ADAPTERS ("SERIAL:CHANNELS,SERIAL:CHANNELS", e.g.
// "31F00012345:2") declares its adapters.
#pragma once

#include <cstdint>

#include "vci/records.h"

extern "C" {

// Removes every adapter, frame, fault, counter and the hook.
void vcisim_reset(void);
// Adds an adapter with the serial number (up to 20 bytes) and channel count (1..255);
// returns its device index.
uint32_t vcisim_add_adapter(const char* serial, uint32_t can_num);
uint32_t vcisim_adapter_count(void);

// Queues frames for VCI_Receive on one channel; returns how many were queued (0 for an
// unknown channel).
uint32_t vcisim_inject(uint32_t dev_index, uint32_t can_index, const vdr::vci::VCI_CAN_OBJ* frames, uint32_t count);
// Takes up to `max` recorded transmitted frames of one channel, oldest first, into `out`;
// returns how many were taken.
uint32_t vcisim_take_transmitted(uint32_t dev_index, uint32_t can_index, vdr::vci::VCI_CAN_OBJ* out, uint32_t max);
// How many transmitted frames of one channel are recorded and not yet taken.
uint32_t vcisim_transmitted_count(uint32_t dev_index, uint32_t can_index);

// Device faults. While set, VCI_Receive on the channel answers 0xFFFFFFFF.
void vcisim_set_receive_fault(uint32_t dev_index, uint32_t can_index, int on);
// While set, VCI_Transmit on the channel sends nothing and answers 0.
void vcisim_set_transmit_fault(uint32_t dev_index, uint32_t can_index, int on);
// The next `count` VCI_OpenDevice calls for the adapter fail (answer 0).
void vcisim_fail_next_opens(uint32_t dev_index, uint32_t count);
// What VCI_ReadErrInfo reports for the channel.
void vcisim_set_err_info(uint32_t dev_index, uint32_t can_index, const vdr::vci::VCI_ERR_INFO* info);

// Channel state, bits: 1 device open, 2 channel initialised, 4 channel started.
enum { VCISIM_OPEN = 1, VCISIM_INITIALISED = 2, VCISIM_STARTED = 4 };
uint32_t vcisim_channel_state(uint32_t dev_index, uint32_t can_index);
// The VCI_INIT_CONFIG last given to VCI_InitCAN for the channel; 0 when none.
int vcisim_init_config(uint32_t dev_index, uint32_t can_index, vdr::vci::VCI_INIT_CONFIG* out);
// How many times the named entry point ("VCI_Receive", ...) was called.
uint32_t vcisim_calls(const char* function_name);

// Called, outside the library's lock, for every frame transmitted on a started channel;
// it may inject frames (a simulated terminal answering). nullptr removes the hook.
typedef void (*vcisim_transmit_hook)(uint32_t dev_index, uint32_t can_index, const vdr::vci::VCI_CAN_OBJ* frame,
                                     void* user);
void vcisim_set_transmit_hook(vcisim_transmit_hook hook, void* user);

}  // extern "C"
