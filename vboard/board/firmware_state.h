// Load-time state of the host build of the firmware.
//
// The firmware's writable data is linked into sections of its own
// (kuvo_fw_data, kuvo_fw_spdata, kuvo_fw_bss, kuvo_fw_lcdbuffer). Their bytes
// are captured before any firmware code runs and put back by restore(), so
// every run and every test can start from load-time state in one process.
// Without the firmware linked in, both are no-ops.
#pragma once

#include <cstdint>
#include <span>

namespace vboard::firmware_state {

void restore();
bool linked();
// The firmware's frame buffer section in this process (empty without the firmware).
std::span<uint8_t> lcd_buffer_section();

}  // namespace vboard::firmware_state
