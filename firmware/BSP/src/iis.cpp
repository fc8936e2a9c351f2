// IIS audio interface.
#include "iis.h"

#include "s3c44b0x.h"

namespace {

constexpr uint32 TX_COUNT_SHIFT = 4;
constexpr uint32 FIFO_COUNT_MASK = 0xf;

}  // namespace

void iis_putSample(int16 ch0, int16 ch1) {
    while (((IISFCON >> TX_COUNT_SHIFT) & FIFO_COUNT_MASK) > 6) {
    }
    IISFIF = static_cast<uint32>(static_cast<int32>(ch0));
    IISFIF = static_cast<uint32>(static_cast<int32>(ch1));
}

void iis_getSample(int16 *ch0, int16 *ch1) {
    while ((IISFCON & FIFO_COUNT_MASK) <= 1) {
    }
    *ch0 = static_cast<int16>(IISFIF & 0xffff);
    *ch1 = static_cast<int16>(IISFIF & 0xffff);
}
