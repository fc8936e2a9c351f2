# A debugging session on the board image, batch mode: a breakpoint in the
# mixer's handler, registers and memory read there, a watchpoint on track 5's
# state while the scenario's key press switches it, then the mixer's reads of
# it (read and access watchpoints), then, once the main loop waits for the
# next key, a key pressed from the debugger and its switch watched, a step,
# and detach. The test reads what
# GDB prints.
break isr_timer0
continue
printf "in isr_timer0: %d, mode %#x\n", $pc == (unsigned int) isr_timer0, $cpsr & 0x1f
info registers sp lr
printf "tracks at %p, track 5 on: %d\n", tracks, tracks[5].on
x/2xw &tracks[5]
delete
watch tracks[5].on
continue
printf "track 5 on: %d\n", tracks[5].on
delete
rwatch tracks[5].on
continue
monitor time
delete
awatch tracks[5].on
continue
monitor time
delete
tbreak keypad_getchartime
continue
monitor press 6 100ms
watch tracks[6].on
continue
printf "track 6 on: %d\n", tracks[6].on
delete
stepi
monitor time
detach
