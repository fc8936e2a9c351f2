/* Kuvo image for the S3CEV40: loaded at 0x0c100000 in SDRAM; the track table,
   the mixer's counters and the hot code run from the on-chip SRAM at
   0x10000000 with their initial bytes in the image; the IRQ stack is the top
   of the SRAM. */
ENTRY(_start)

MEMORY
{
    /* SDRAM from the load address up to the wallpaper region. */
    SDRAM (rwx) : ORIGIN = 0x0c100000, LENGTH = 0x00110000
    SPRAM (rw)  : ORIGIN = 0x10000000, LENGTH = 8K
}

WALLPAPER_ADDRESS = 0x0c210000;

/* The mode stacks (start.cpp sets them): the IRQ stack, which every
   interrupt's registers go to, in the SRAM (one cycle a word) down to
   _irq_stack_bottom; the others at the top of SDRAM, below the RAM vector
   table at 0x0c7fff00, each growing down from its top to the top of the next,
   the supervisor stack down to _stack_bottom, above the third recording
   buffer. The virtual board reads them to tell a stack that leaves its
   region. */
_irq_stack_top = ORIGIN(SPRAM) + LENGTH(SPRAM);
_irq_stack_bottom = _irq_stack_top - 1K;
_fiq_stack_top = 0x0c7fe000;
_abort_stack_top = 0x0c7fd000;
_undef_stack_top = 0x0c7fc000;
_svc_stack_top = 0x0c7fb000;
_stack_bottom = 0x0c7f0000;

SECTIONS
{
    .text : {
        _code_start = .;
        KEEP(*(.text.start))
        *(.text .text.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        _code_end = .;
    } > SDRAM

    .rodata : {
        _data_start = .;
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > SDRAM

    .data : {
        *(.data .data.*)
        . = ALIGN(4);
    } > SDRAM

    .spdata : {
        _spdata_start = .;
        *(.spdata .spdata.*)
        . = ALIGN(4);
        _spdata_end = .;
    } > SPRAM AT > SDRAM
    _spdata_load = LOADADDR(.spdata);

    /* Variables of the hot code (FAST_DATA: the mixer's counters). */
    .spvars : {
        _spvars_start = .;
        *(.spvars .spvars.*)
        . = ALIGN(4);
        _spvars_end = .;
    } > SPRAM AT > SDRAM
    _spvars_load = LOADADDR(.spvars);

    /* Hot code after them in the on-chip SRAM, copied there at start-up
       from its bytes in the image. */
    .spcode : {
        _spcode_start = .;
        *(.spcode .spcode.*)
        . = ALIGN(4);
        _spcode_end = .;
    } > SPRAM AT > SDRAM
    _spcode_load = LOADADDR(.spcode);

    /* Past the loaded bytes: zeroed by the start-up code. */
    .bss (NOLOAD) : {
        _bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        _bss_end = .;
    } > SDRAM

    /* The frame buffer, on its own: even address, inside one 4 MB bank. */
    .lcdbuffer (NOLOAD) : ALIGN(16) {
        _lcdbuffer_start = .;
        *(.lcdbuffer)
        _lcdbuffer_end = .;
    } > SDRAM

    _data_end = .;
    _image_end = .;

    _code_size = _code_end - _code_start;
    /* The sum of the data sections: no alignment padding, no frame buffer. */
    _data_size = SIZEOF(.rodata) + SIZEOF(.data) + SIZEOF(.spdata) + SIZEOF(.spvars) + SIZEOF(.bss);
    _total_size = _code_size + _data_size;

    .init_array : { *(.init_array .init_array.*) } > SDRAM
    .fini_array : { *(.fini_array .fini_array.*) } > SDRAM

    /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note*) }
}

ASSERT(SIZEOF(.init_array) == 0, "the firmware must have no static constructors")
ASSERT((_lcdbuffer_start >> 22) == ((_lcdbuffer_end - 1) >> 22), "frame buffer crosses a 4 MB boundary")
ASSERT(_image_end <= WALLPAPER_ADDRESS, "image overlaps the wallpaper region")
ASSERT(_spcode_end <= _irq_stack_bottom, "on-chip SRAM overflow: the code reaches the IRQ stack")
ASSERT(tracks == ORIGIN(SPRAM), "the mixer finds the track table at the SRAM's first address")
