#!/usr/bin/env bash
# In the board image a register access is a single load or store: the IIS
# DMA channel's end-of-count handler (isr_bdma0) is IISCON's read-modify-write
# (one ldr, one str), the flag's strb and I_ISPC's str, with no call into a
# register layer.
set -euo pipefail
elf=${1:?usage: check_register_access.sh kuvo.elf}
disasm=$(arm-none-eabi-objdump -d --no-show-raw-insn "$elf")
body=$(awk '/<_ZN12_GLOBAL__N_19isr_bdma0Ev>:/{f=1;next} f&&/^$/{exit} f' <<<"$disasm")
[ -n "$body" ] || { echo "isr_bdma0 not found in $elf"; exit 1; }
stores=$(grep -cE '\sstr(h|b)?\s' <<<"$body" || true)
calls=$(grep -cE '\sbl\s' <<<"$body" || true)
loads=$(grep -cE '\sldr\s.*\[r[0-9]+(, #[0-9]+)?\]' <<<"$body" || true)
echo "$body"
[ "$stores" -eq 3 ] || { echo "expected 3 stores, found $stores"; exit 1; }
[ "$calls" -eq 0 ] || { echo "expected no calls, found $calls"; exit 1; }
[ "$loads" -ge 1 ] || { echo "expected the IISCON load"; exit 1; }
echo "register accesses are single loads and stores"
