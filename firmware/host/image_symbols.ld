/* The image symbols of the host build, read by the banner: the layout of the
   host program the firmware is linked into. Given to the link as an input
   file, this script adds to GNU ld's default one. _data_size is the sum of the
   data sections, as on the board: the sections of the default x86-64 script
   between etext and end, and the firmware's own (its frame buffer lies apart,
   outside etext..end, and is not counted). */
_code_start = __executable_start;
_code_end = etext;
_code_size = etext - __executable_start;
_data_start = etext;
_data_end = end;
_image_end = end;
_data_size = SIZEOF(.rodata) + SIZEOF(.rodata1) + SIZEOF(.eh_frame_hdr) + SIZEOF(.eh_frame) + SIZEOF(.sframe)
           + SIZEOF(.gcc_except_table) + SIZEOF(.gnu_extab) + SIZEOF(.exception_ranges) + SIZEOF(.tdata)
           + SIZEOF(.preinit_array) + SIZEOF(.init_array) + SIZEOF(.fini_array) + SIZEOF(.ctors) + SIZEOF(.dtors)
           + SIZEOF(.data.rel.ro) + SIZEOF(.dynamic) + SIZEOF(.got) + SIZEOF(.got.plt) + SIZEOF(.data)
           + SIZEOF(.data1) + SIZEOF(.bss) + SIZEOF(.lbss) + SIZEOF(.lrodata) + SIZEOF(.ldata)
           + SIZEOF(kuvo_fw_data) + SIZEOF(kuvo_fw_spdata) + SIZEOF(kuvo_fw_bss);
_total_size = _code_size + _data_size;
