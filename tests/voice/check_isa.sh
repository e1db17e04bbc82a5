#!/usr/bin/env bash
# The SSE helper must run on processors without AVX: no VEX-encoded instruction
# and no BMI2 in its code. The AVX2 helper must really use AVX2, FMA, F16C, BMI2.
# usage: check_isa.sh SSE_BINARY AVX2_BINARY
set -euo pipefail
sse=$1
avx2=$2

mnemonics() {
  objdump -d --no-show-raw-insn "$1" | awk -F'\t' 'NF >= 2 { split($2, a, " "); print a[1] }'
}
count() { grep -cE "$1" || true; }

fail=0
sse_m=$(mnemonics "$sse")
sse_regs=$(objdump -d --no-show-raw-insn "$sse" | count '%[yz]mm')
sse_vex=$(printf '%s\n' "$sse_m" | grep -vE '^ver[rw]$' | count '^v')
sse_bmi2=$(printf '%s\n' "$sse_m" | count '^(shlx|sarx|shrx|pdep|pext|bzhi|mulx|rorx)$')
echo "sse: ymm/zmm operands=$sse_regs vex mnemonics=$sse_vex bmi2=$sse_bmi2"
if ((sse_regs || sse_vex || sse_bmi2)); then
  echo "FAIL: $sse contains AVX/BMI2 instructions:"
  printf '%s\n' "$sse_m" | grep -E '^(v|shlx|sarx|shrx|pdep|pext|bzhi|mulx|rorx)' | grep -vE '^ver[rw]$' | sort | uniq -c | sort -rn | head
  fail=1
fi

avx_m=$(mnemonics "$avx2")
avx_regs=$(objdump -d --no-show-raw-insn "$avx2" | count '%ymm')
for want in '^vfmadd' '^vcvtph2ps$' '^(vpermq|vpbroadcast[bwdq]|vpmaddubsw)$' '^(shlx|sarx|shrx|pdep|pext|bzhi|mulx|rorx)$'; do
  n=$(printf '%s\n' "$avx_m" | count "$want")
  echo "avx2: $want=$n"
  if ((n == 0)); then
    echo "FAIL: $avx2 has no instruction matching $want"
    fail=1
  fi
done
echo "avx2: ymm operands=$avx_regs"
if ((avx_regs == 0)); then
  echo "FAIL: $avx2 never uses ymm registers"
  fail=1
fi
exit $fail
