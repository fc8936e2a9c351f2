# Going back on the board image, batch mode: the store that switches track 5
# on found with a watchpoint, stepped back over (memory and registers as
# before it, the same again after a step forward and back), found again with
# the watchpoint on the way back; reverse-finish to the call, reverse-step
# before it; a breakpoint in the mixer's handler met
# going back, earlier each time; the start of the recording; then forward
# through the recording (its replays agreeing with it) to the present and on.
# The test reads what GDB prints.
tbreak keypad_getchartime
continue
watch tracks[5].on
continue
printf "after the store: on %d\n", tracks[5].on
delete
while tracks[5].on != 0
  reverse-stepi
end
printf "before the store: on %d\n", tracks[5].on
x/i $pc
set $store = $pc
set $r0_was = $r0
set $r1_was = $r1
set $r2_was = $r2
set $r3_was = $r3
set $sp_was = $sp
set $lr_was = $lr
set $cpsr_was = $cpsr
stepi
printf "stepped over the store: on %d\n", tracks[5].on
reverse-stepi
printf "back over the store: on %d, at the store %d, registers as before %d\n", tracks[5].on, $pc == $store, $r0 == $r0_was && $r1 == $r1_was && $r2 == $r2_was && $r3 == $r3_was && $sp == $sp_was && $lr == $lr_was && $cpsr == $cpsr_was
delete
break isr_timer0
continue
monitor time
delete
watch tracks[5].on
reverse-continue
printf "watchpoint going back: on %d, at the store %d\n", tracks[5].on, $pc == $store
delete
reverse-finish
printf "reverse-finish: on %d, in main %d\n", tracks[5].on, $pc >= (unsigned int) main && $pc < (unsigned int) main + 0x400
set $call = $pc
reverse-step
printf "reverse-step: in main before the call %d\n", $pc >= (unsigned int) main && $pc < $call
break isr_timer0
reverse-continue
monitor time
reverse-continue
monitor time
delete
reverse-continue
monitor time
break isr_timer0
continue
monitor history
delete
continue
