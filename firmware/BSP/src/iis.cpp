// IIS audio interface: frames through the FIFOs by polling, or whole buffers
// by bridge DMA channel 0 with an interrupt at the end of the count; playback
// of a WAV file lying in memory.
#include "iis.h"

#include "dma.h"
#include "power.h"
#include "s3c44b0x.h"
#include "system.h"
#include "timers.h"

namespace {

constexpr uint32 TX_COUNT_SHIFT = 4;
constexpr uint32 FIFO_COUNT_MASK = 0xf;

constexpr uint32 IISCON_ENABLE = 1u << 0;
constexpr uint32 IISCON_POLLING = 0x03;   // prescaler and interface on
constexpr uint32 IISCON_TX_DMA = 0x23;    // transmit DMA requests, prescaler, interface
constexpr uint32 IISCON_RX_DMA = 0x13;    // receive DMA requests, prescaler, interface
// Master, left while LRCK low, IIS format, 16 bits a channel, CODECLK 256 fs, bit clock 32 fs.
constexpr uint32 IISMOD_BASE = 0x09;
constexpr uint32 IISMOD_TRANSFER = 0xc0;  // bits 7:6: 01 receive, 10 transmit, 11 both
constexpr uint32 IISMOD_RX = 0x40;
constexpr uint32 IISMOD_TX = 0x80;
constexpr uint32 IISFCON_POLLING = 0x300;  // both FIFOs on, processor access
constexpr uint32 IISFCON_TX_DMA = 0xa00;   // transmit FIFO on, DMA access
constexpr uint32 IISFCON_RX_DMA = 0x500;   // receive FIFO on, DMA access
// Prescalers A and B code 7: mclk / 16 by the S3C44B0X's divider table
// (codes 0..7 divide by 2 (code + 1)), CODECLK 4 MHz, 15625 frames/s at 64 MHz.
// The later S3C24xx parts read a code as code + 1: mclk / 8, 31250 frames/s.
constexpr uint32 PRESCALER_CODE = 7;
constexpr uint32 IISPSR_DIV16 = PRESCALER_CODE << 4 | PRESCALER_CODE;
constexpr uint32 TABLE_DIVISOR = 2 * (PRESCALER_CODE + 1);
constexpr uint32 LINEAR_DIVISOR = PRESCALER_CODE + 1;
constexpr uint32 CODECLK_PER_FRAME = 256;  // IISMOD bit 2 clear
static_assert((IISMOD_BASE & 0x4) == 0);

// The line's rate is timed by the frames of silence it takes in
// RATE_PROBE_UNITS of timer 3 (0.1 ms each) from a full transmit FIFO.
constexpr uint32 RATE_PROBE_UNITS = 100;  // 10 ms: 156 frames at 15625 frames/s
constexpr uint32 UNITS_PER_SECOND = 10000;
constexpr uint32 TX_ROOM_FOR_FRAME = 6;   // entries queued at most for a frame to fit

// Bridge DMA words: unit and address step in bits 31:28, address below.
constexpr uint32 BDISRC_MEMORY = 0x50000000;   // halfwords, incrementing
constexpr uint32 BDISRC_IISFIF = 0x71d18010;   // halfwords, fixed, IISFIF
constexpr uint32 BDIDES_IISFIF = 0x71d18010;   // memory to peripheral, fixed, IISFIF
constexpr uint32 BDIDES_MEMORY = 0x90000000;   // peripheral to memory, incrementing
constexpr uint32 BDICNT_ONCE = 0x44d00000;     // IIS requests, interrupt at the end, enable
constexpr uint32 BDICNT_LOOP = 0x44300000;     // IIS requests, no interrupt, auto-reload, enable
constexpr uint32 DMA_LENGTH_LIMIT = 1u << 20;  // the count field holds 20 bits

// The "data" tag is looked for in the first WAV_HEADER_SEARCH bytes, and
// further when the RIFF header says the file is longer (up to WAV_SEARCH_LIMIT):
// metadata chunks may come before the samples.
constexpr uint32 WAV_HEADER_SEARCH = 4096;   // bytes
constexpr uint32 WAV_SEARCH_LIMIT = 1u << 20;  // bytes
constexpr uint32 RIFF_HEADER = 8;             // "RIFF" and the size of what follows
constexpr uint32 CHUNK_HEADER = 8;            // tag and size
constexpr uint32 FRAME_BYTES = 4;

uint8 iomode = 0;
volatile uint8 flag = FALSE;  // a DMA transfer or a resumed interface is running

void isr_bdma0(void) ISR_ATTR;
void isr_bdma0(void) {
    IISCON = IISCON & ~IISCON_ENABLE;
    flag = FALSE;
    I_ISPC = BIT_BDMA0;
}

void wait_idle(void) {
    while (flag) {
        MEMBAR;
    }
}

uint32 address_of(const void *p) { return static_cast<uint32>(reinterpret_cast<uintptr_t>(p)); }

uint32 le32(const uint8 *p) {
    return p[0] | (static_cast<uint32>(p[1]) << 8) | (static_cast<uint32>(p[2]) << 16) |
           (static_cast<uint32>(p[3]) << 24);
}

int16 le16(const uint8 *p) { return static_cast<int16>(p[0] | (p[1] << 8)); }

bool is_tag(const uint8 *p, const char *tag) {
    return p[0] == tag[0] && p[1] == tag[1] && p[2] == tag[2] && p[3] == tag[3];
}

// Bytes from the start of the file within which a chunk header must lie.
uint32 search_bound(const uint8 *file) {
    uint32 bound = WAV_HEADER_SEARCH;
    if (is_tag(file, "RIFF")) {
        const uint32 riff = le32(file + 4);
        const uint32 length = riff > WAV_SEARCH_LIMIT - RIFF_HEADER ? WAV_SEARCH_LIMIT : riff + RIFF_HEADER;
        if (length > bound) bound = length;
    }
    return bound;
}

// The first "data" tag counting from the first byte, or NULL.
uint8 *find_data_tag(uint8 *file) {
    const uint32 bound = search_bound(file);
    for (uint32 offset = 0; offset + CHUNK_HEADER <= bound; ++offset) {
        if (is_tag(file + offset, "data")) return file + offset;
    }
    return NULL;
}

// Frames at an odd address, whose halfwords cannot be loaded as such.
void play_unaligned(const uint8 *samples, uint32 length) {
    for (uint32 i = 0; i < length; i += FRAME_BYTES) {
        iis_putSample(le16(samples + i), le16(samples + i + 2));
    }
}

// Frames a second of the line, mclk divided by `divisor` and CODECLK_PER_FRAME.
uint32 frame_rate(uint32 divisor) { return mclk / divisor / CODECLK_PER_FRAME; }

bool tx_room() { return ((IISFCON >> TX_COUNT_SHIFT) & FIFO_COUNT_MASK) <= TX_ROOM_FOR_FRAME; }

void put_silence() {
    IISFIF = 0;
    IISFIF = 0;
}

}  // namespace

void iis_init(uint8 mode) {
    power_on(IIS);
    PCONC = PCONC | 0xff;                     // PC0..3: IISLRCK, IISDO, IISDI, IISCLK
    PUPC = (PUPC & ~0xfu) | 0xb;              // pull-ups off, but on the data input PC2
    PCONE = (PCONE & ~0x30000u) | 0x20000u;   // PE8: CODECLK
    PUPE = PUPE | 0x100;
    IISPSR = IISPSR_DIV16;
    IISMOD = IISMOD_BASE;
    switch (mode) {
        case IIS_DMA:
            IISFCON = 0;
            IISCON = 0;
            bdma0_init();
            bdma0_open(isr_bdma0);
            flag = FALSE;
            break;
        case IIS_POLLING:
            IISMOD = IISMOD | IISMOD_TRANSFER;
            IISFCON = IISFCON_POLLING;
            IISCON = IISCON_POLLING;
            break;
        default:
            break;
    }
    iomode = mode;
}

void iis_putSample(int16 ch0, int16 ch1) {
    while (!tx_room()) {
    }
    IISFIF = static_cast<uint32>(static_cast<int32>(ch0));
    IISFIF = static_cast<uint32>(static_cast<int32>(ch1));
}

// Which reading of the prescaler code the chip has is settled by the line
// itself: of the two rates, the one nearer to the timed one (the readings
// are a factor of 2 apart, so the bound is their geometric mean). A line
// that takes nothing is not timed, and has the table's rate.
uint16 iis_line_rate(void) {
    const uint32 table = frame_rate(TABLE_DIVISOR);
    const uint32 linear = frame_rate(LINEAR_DIVISOR);
    while (tx_room()) put_silence();
    timer3_start_timeout(RATE_PROBE_UNITS);
    uint32 frames = 0;
    while (!timer3_timeout()) {
        if (tx_room()) {
            put_silence();
            ++frames;
        }
    }
    const uint64 timed = static_cast<uint64>(frames) * UNITS_PER_SECOND / RATE_PROBE_UNITS;
    const bool nearer_linear = timed * timed > static_cast<uint64>(table) * linear;
    return static_cast<uint16>(nearer_linear ? linear : table);
}

void iis_getSample(int16 *ch0, int16 *ch1) {
    while ((IISFCON & FIFO_COUNT_MASK) <= 1) {
    }
    *ch0 = static_cast<int16>(IISFIF & 0xffff);
    *ch1 = static_cast<int16>(IISFIF & 0xffff);
}

void iis_play(int16 *buffer, uint32 length, uint8 loop) {
    switch (iomode) {
        case IIS_DMA:
            wait_idle();
            BDISRC0 = address_of(buffer) | BDISRC_MEMORY;
            BDIDES0 = BDIDES_IISFIF;
            BDCON0 = 0;
            BDICNT0 = length | (loop != 0 ? BDICNT_LOOP : BDICNT_ONCE);
            IISMOD = (IISMOD & ~IISMOD_TRANSFER) | IISMOD_TX;
            IISFCON = IISFCON_TX_DMA;
            // Running before the interface starts: a buffer that the FIFO
            // swallows at once ends (and clears the flag) straight away.
            flag = TRUE;
            IISCON = IISCON_TX_DMA;
            break;
        case IIS_POLLING:
            // Once, whatever `loop` says: the caller could not stop a repeat.
            for (uint32 i = 0; i < length / 2; i += 2) {
                iis_putSample(buffer[i], buffer[i + 1]);
            }
            break;
        default:
            break;
    }
}

void iis_rec(int16 *buffer, uint32 length) {
    switch (iomode) {
        case IIS_DMA:
            wait_idle();
            BDISRC0 = BDISRC_IISFIF;
            BDIDES0 = address_of(buffer) | BDIDES_MEMORY;
            BDCON0 = 0;
            BDICNT0 = length | BDICNT_ONCE;
            IISMOD = (IISMOD & ~IISMOD_TRANSFER) | IISMOD_RX;
            IISFCON = IISFCON_RX_DMA;
            flag = TRUE;
            IISCON = IISCON_RX_DMA;
            break;
        case IIS_POLLING:
            for (uint32 i = 0; i < length / 2; i += 2) {
                int16 ch0, ch1;
                iis_getSample(&ch0, &ch1);
                buffer[i] = ch0;
                buffer[i + 1] = ch1;
            }
            break;
        default:
            break;
    }
}

void iis_pause(void) {
    IISCON = IISCON & ~IISCON_ENABLE;
    flag = FALSE;
}

void iis_continue(void) {
    IISCON = IISCON | IISCON_ENABLE;
    flag = TRUE;
}

uint8 iis_status(void) { return flag; }

// Plays the samples after the first "data" tag once. Nothing is played when
// no tag lies within the search bound or no whole frame is left. A size that
// is not whole frames is cut to whole frames. In DMA mode the size must fit
// the count field, and samples at an odd address are refused: the channel
// moves aligned halfwords and would play every sample a byte off.
void iis_playwawFile(uint8 *fileAddr) {
    uint8 *tag = find_data_tag(fileAddr);
    if (tag == NULL) return;
    const uint32 size = le32(tag + 4) & ~(FRAME_BYTES - 1);
    if (size == 0) return;
    uint8 *samples = tag + CHUNK_HEADER;
    const bool odd = (address_of(samples) & 1u) != 0;
    switch (iomode) {
        case IIS_DMA:
            if (size >= DMA_LENGTH_LIMIT || odd) return;
            iis_play(reinterpret_cast<int16 *>(samples), size, FALSE);
            break;
        case IIS_POLLING:
            if (odd) {
                play_unaligned(samples, size);
            } else {
                iis_play(reinterpret_cast<int16 *>(samples), size, FALSE);
            }
            break;
        default:
            break;
    }
}
