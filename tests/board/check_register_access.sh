#!/usr/bin/env bash
# In the board image a register access is a single load or store: the FIFO
# write of iis_putSample is its poll (one ldr in a loop) and exactly two str,
# with no call into a register layer.
set -euo pipefail
elf=${1:?usage: check_register_access.sh kuvo.elf}
disasm=$(arm-none-eabi-objdump -d --no-show-raw-insn "$elf")
body=$(awk '/<_Z13iis_putSampless>:/{f=1;next} f&&/^$/{exit} f' <<<"$disasm")
[ -n "$body" ] || { echo "iis_putSample not found in $elf"; exit 1; }
stores=$(grep -cE '\sstr(h|b)?\s' <<<"$body" || true)
calls=$(grep -cE '\sbl\s' <<<"$body" || true)
loads=$(grep -cE '\sldr\s.*\[r[0-9]+(, #[0-9]+)?\]' <<<"$body" || true)
echo "$body"
[ "$stores" -eq 2 ] || { echo "expected 2 stores, found $stores"; exit 1; }
[ "$calls" -eq 0 ] || { echo "expected no calls, found $calls"; exit 1; }
[ "$loads" -ge 1 ] || { echo "expected the IISFCON load"; exit 1; }
echo "register accesses are single loads and stores"
