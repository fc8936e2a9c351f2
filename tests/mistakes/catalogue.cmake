# The catalogue: one mistake a line, with the CPUs it is caught on, the
# scenario that catches it and the symptom (CMakeLists.txt says how each is
# built and run; docs/mistakes.md tells the story of each).
set(calibration_prompt "waiting for text \"Calibrando la pantalla tactil\\.\\.\\.\" at 10 200, saw")
set(no_track_screen "waiting for marker 15 off, saw the calibration screen, not the track screen")
set(silence "expected audio level above 1000 for 1s, saw level 0 over the last 1s")
set(key_ignored "waiting for marker 0 on, saw a black X")
set(quarter_stays "waiting for text \"1\" at 152 16 x2, saw \"0\"")

# Clocks, start-up and memory
kuvo_mistake(watchdog_running            CPUS arm native SCENARIO startup SYMPTOM "board reset by the watchdog")
kuvo_mistake(adc_on_clock_gated          CPUS arm native SCENARIO startup SYMPTOM "the run ended \\(time limit.*during .*calibrate")
kuvo_mistake(spdata_not_copied           CPUS arm        SCENARIO startup SYMPTOM "memory: [a-z]+ read at 0x1000[0-9a-f]+ \\(tracks\\+0x[0-9a-f]+\\) of memory nothing has written since power-on")
kuvo_mistake(bss_not_cleared             CPUS arm        SCENARIO startup SYMPTOM "memory: byte read at 0x0c[0-9a-f]+ \\(\\(anonymous namespace\\)::state\\) of memory nothing has written since power-on, by the instruction at 0x0c[0-9a-f]+ \\(led_status")
kuvo_mistake(irq_stack_too_small         CPUS arm        SCENARIO editor  SYMPTOM "IRQ mode's stack pointer 0x0c7fb080 is outside its stack 0x10001c00..0x10002000")
# Interrupts
kuvo_mistake(intcon_reset_value          CPUS arm native SCENARIO startup SYMPTOM "${silence}")
kuvo_mistake(irq_flag_left_set           CPUS arm native SCENARIO startup SYMPTOM "${silence}")
kuvo_mistake(global_mask_kept            CPUS arm native SCENARIO startup SYMPTOM "${silence}")
kuvo_mistake(timer0_no_ack               CPUS arm native SCENARIO startup SYMPTOM "${key_ignored}")
kuvo_mistake(isr_no_irq_return           CPUS arm        SCENARIO startup SYMPTOM "fatal error on the board: ejecutando isr_DABORT_dummy")
kuvo_mistake(timer0_leaves_eint2_masked  CPUS arm native SCENARIO editor  SYMPTOM "${quarter_stays}")
kuvo_mistake(eint2_rising_edge           CPUS arm native SCENARIO editor  SYMPTOM "${quarter_stays}")
kuvo_mistake(record_leaves_timer0_masked CPUS arm native SCENARIO record  SYMPTOM "expected audio level above 3000 for 400ms, saw level 0")
# The mixer: what a musician hears
kuvo_mistake(mixer_clip_reversed         CPUS arm native SCENARIO startup SYMPTOM "expected audio level above 1000 for 1s, saw level 0 over the last 1s, the line standing at -32768")
kuvo_mistake(pattern_33_steps            CPUS arm        SCENARIO groove  SYMPTOM "expected audio repeats every 32 steps, saw the last 32 steps differ from the 32 steps before them")
# Timers
kuvo_mistake(timer0_one_shot             CPUS arm native SCENARIO startup SYMPTOM "${silence}")
kuvo_mistake(timer0_no_manual_update     CPUS arm native SCENARIO startup SYMPTOM "timers: timer 0 started with auto-reload at count 0, without a manual update")
kuvo_mistake(timer3_divider              CPUS arm native SCENARIO startup SYMPTOM "waiting for marker 4 on, saw the step editor at quarter 0, not the track screen|expected not text \"SALIR\" at 122 196, saw \"SALIR\"")
# Ports and chip selects
kuvo_mistake(keypad_pb8_not_bus          CPUS arm native SCENARIO startup SYMPTOM "keypad: read with PB8 not in its bus function")
kuvo_mistake(segs_word_register          CPUS arm native SCENARIO record  SYMPTOM "waiting for segs shows 8, saw latch 0x00")
kuvo_mistake(segs_pb6_not_bus            CPUS arm native SCENARIO record  SYMPTOM "seven-segment latch: write of 0x[0-9a-f]+ with PB6 not in its bus function")
# Console
kuvo_mistake(uart_divisor_without_16     CPUS arm native SCENARIO startup SYMPTOM "the terminal listens at 115200 bit/s 8N1 and reads")
# Keypad and touch panel
kuvo_mistake(keypad_row_off_by_one       CPUS arm native SCENARIO startup SYMPTOM "${key_ignored}")
kuvo_mistake(keypad_no_debounce          CPUS arm native SCENARIO startup SYMPTOM "expected marker 0 on, saw a black X")
kuvo_mistake(keypad_columns_reversed     CPUS arm native SCENARIO startup SYMPTOM "marker 0 on, saw a black X")
kuvo_mistake(adc_wrong_channel           CPUS arm native SCENARIO startup SYMPTOM "${no_track_screen}")
kuvo_mistake(adc_read_before_end         CPUS arm native SCENARIO startup SYMPTOM "${no_track_screen}")
kuvo_mistake(touch_x_mirrored            CPUS arm native SCENARIO editor  SYMPTOM "waiting for text \"1\" at 152 16 x2, saw \"3\"")
# LCD
kuvo_mistake(lcd_bswp_off                CPUS arm native SCENARIO startup SYMPTOM "${calibration_prompt}")
kuvo_mistake(lcd_saddr_in_bytes          CPUS arm native SCENARIO startup SYMPTOM "lcd: frame fetch from 0x[0-9a-f]+, where nothing answers|word read at 0x06[0-9a-f]+ \\(keypad matrix")
kuvo_mistake(lcd_buffer_across_banks     CPUS arm native SCENARIO startup SYMPTOM "${calibration_prompt}")
kuvo_mistake(lcd_byte_envid              CPUS arm native SCENARIO startup SYMPTOM "lcd: byte write of 0x[0-9a-f]+ at 0x01f00000 \\(LCDCON1\\)")
kuvo_mistake(lcd_never_on                CPUS arm native SCENARIO startup SYMPTOM "waiting for marker 15 off, saw the LCD off, not the track screen")
kuvo_mistake(lcd_clkval_for_clkin         CPUS arm native SCENARIO startup SYMPTOM "lcd: LCDCON1 = 0x00003021, LCDCON2 = 0x00013cef: 546\\.4 frames/s from CLKVAL 3 at mclk 64000000 Hz")
kuvo_mistake(pixel_nibbles_swapped       CPUS arm native SCENARIO startup SYMPTOM "${calibration_prompt}")
kuvo_mistake(wallpaper_upside_down       CPUS arm native SCENARIO startup SYMPTOM "expected area 8 42 40 12 has 14, saw no pixel at level 14")
# Audio: the codec's L3 control and the IIS interface
kuvo_mistake(l3_msb_first                CPUS arm native SCENARIO startup SYMPTOM "${silence}")
kuvo_mistake(l3_data_after_rising_edge   CPUS arm native SCENARIO startup SYMPTOM "${silence}")
kuvo_mistake(codec_volume_not_inverted   CPUS arm native SCENARIO startup SYMPTOM "${silence}")
kuvo_mistake(iis_slave_mode              CPUS arm native SCENARIO startup SYMPTOM "iis: IISMOD\\[8\\] = 1 makes the interface a slave of SCLK and LRCK")
kuvo_mistake(iis_room_for_one_entry      CPUS arm native SCENARIO startup SYMPTOM "iis: write to IISFIF with the transmit FIFO full: entry lost")
kuvo_mistake(codec_system_clock_512fs    CPUS arm native SCENARIO startup SYMPTOM "uda1341: STATUS 0 selects a system clock of 512 fs, 8000000 Hz .* but CODECLK from IISPSR prescaler B runs at 4000000 Hz")
kuvo_mistake(iis_receive_only            CPUS arm native SCENARIO startup SYMPTOM "${key_ignored}")
