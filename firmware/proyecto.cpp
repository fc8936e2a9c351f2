// Track table, track switching and the control loop.
#include "proyecto.h"

#include "system.h"

#define SND(addr) ((fix16 *)(addr))
#define P(...) {__VA_ARGS__}

// The table lives in the on-chip SRAM; its initial contents come with the image.
__attribute__((section(".spdata"))) track_t tracks[NUM_TRACKS] = {
    // saddr                eaddr                caddr on playing loop  slot[0..31]
    {SND(0x0c400000), SND(0x0c40e790), NULL, 0, 0, 1, P(0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0, 1,0,0,1,0,0,0,0, 0,0,0,0,0,0,0,0)},
    {SND(0x0c420000), SND(0x0c42ef7c), NULL, 0, 0, 1, P(0,0,0,0,0,0,0,0, 1,0,0,1,0,0,0,0, 0,0,0,0,0,0,0,0, 1,0,0,1,0,0,0,0)},
    {SND(0x0c440000), SND(0x0c44f4d0), NULL, 0, 0, 1, P(1,0,0,1,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0)},
    {NULL,            NULL,            NULL, 0, 0, 0, P(0,1,0,0,1,0,0,0, 1,0,0,0,0,1,0,0, 0,0,0,0,1,0,0,0, 0,0,0,0,0,0,0,0)},
    {SND(0x0c460000), SND(0x0c470a78), NULL, 0, 0, 1, P(1,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,1,0, 0,0,0,0,0,0,0,0)},
    {SND(0x0c480000), SND(0x0c4909c0), NULL, 0, 0, 1, P(0,0,0,1,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,1,0,0,0,0, 0,0,0,0,0,0,0,0)},
    {SND(0x0c4a0000), SND(0x0c4b0168), NULL, 0, 0, 1, P(0,0,0,0,0,0,1,0, 0,0,0,0,1,0,0,0, 1,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0)},
    {NULL,            NULL,            NULL, 0, 0, 1, P(1,0,0,0,0,0,0,1, 0,0,0,0,0,1,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0)},
    {SND(0x0c4c0000), SND(0x0c4d1330), NULL, 0, 0, 0, P(0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0)},
    {SND(0x0c4e0000), SND(0x0c4e1338), NULL, 0, 0, 1, P(0,0,1,0,0,0,1,0, 0,0,1,0,0,0,1,0, 0,0,1,0,0,0,1,0, 0,0,1,0,0,0,1,0)},
    {SND(0x0c500000), SND(0x0c50884c), NULL, 0, 0, 1, P(0,0,1,0,0,0,1,0, 0,0,1,0,0,0,1,0, 0,0,1,0,0,0,1,0, 0,0,1,0,0,0,1,0)},
    {NULL,            NULL,            NULL, 0, 0, 0, P(1,0,0,0,0,0,0,0, 0,0,0,1,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,1,0,0,0,0)},
    {SND(0x0c520000), SND(0x0c524748), NULL, 0, 0, 1, P(1,0,0,0,1,0,0,0, 1,0,0,0,1,0,0,0, 1,0,0,0,1,0,0,0, 1,0,0,0,1,0,0,0)},
    {SND(0x0c540000), SND(0x0c5427a0), NULL, 0, 0, 1, P(0,1,0,0,0,0,0,0, 0,1,0,0,0,0,0,0, 0,1,0,0,0,0,0,0, 0,1,0,0,0,0,0,0)},
    {SND(0x0c560000), SND(0x0c564434), NULL, 0, 0, 1, P(0,0,0,0,1,0,0,0, 0,0,0,0,1,0,0,0, 0,0,0,0,1,0,0,0, 0,0,0,0,1,0,0,0)},
    {SND(0x0c580000), SND(0x0c5d3904), NULL, 0, 0, 0, P(0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0)},
};

#undef P
#undef SND

volatile uint8 modo;
volatile uint8 cuadrante;
volatile uint8 numTrack;

void conmutarPistas(uint8 track) {
    track_t &t = tracks[track];
    if (t.loop != 0) {
        t.on = t.on == 0 ? 1 : 0;
        return;
    }
    // One-shot start. The mixer may tick between any two of these stores, so
    // the position is set first and `on` last: whatever the mixer sees is
    // either the old state or a sound starting at `saddr`, never `on` and
    // `playing` with a stale `caddr`.
    t.caddr = t.saddr;
    MEMBAR;
    t.playing = 1;
    MEMBAR;
    t.on = 1;
}
