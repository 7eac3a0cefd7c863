; A module with loops, calls, memory and float work, used to compare the
; interpreter with the translated code and to time both.
;
;   vmMain(0, n)  fib(n), recursively
;   vmMain(1, n)  the number of primes below n (n <= 65536), by a sieve
;   vmMain(2, n)  n rounds of an integer mixing step (one call each) with a
;                 float sum beside it; the mix, its low bit set when the sum
;                 passed 1000
.code
vmMain:
  ENTER 16
  LOCAL 24          ; the call number
  LOAD4
  CONST 0
  JUMP_NE not_fib
  LOCAL 28
  LOAD4
  ARG 8
  CONST fib
  CALL
  LEAVE 16
not_fib:
  LOCAL 24
  LOAD4
  CONST 1
  JUMP_NE not_sieve
  LOCAL 28
  LOAD4
  ARG 8
  CONST sieve
  CALL
  LEAVE 16
not_sieve:
  LOCAL 28
  LOAD4
  ARG 8
  CONST mix
  CALL
  LEAVE 16

; int fib(int n)
fib:
  ENTER 12
  LOCAL 20
  LOAD4
  CONST 2
  JUMP_GE_INT fib_recurse
  LOCAL 20
  LOAD4
  LEAVE 12
fib_recurse:
  LOCAL 20
  LOAD4
  CONST 1
  SUB
  ARG 8
  CONST fib
  CALL
  LOCAL 20
  LOAD4
  CONST 2
  SUB
  ARG 8
  CONST fib
  CALL
  ADD
  LEAVE 12

; int sieve(int n): locals i at 8, j at 12, count at 16
sieve:
  ENTER 20
  LOCAL 8
  CONST 0
  STORE4
sieve_clear:
  LOCAL 8
  LOAD4
  LOCAL 28
  LOAD4
  JUMP_GE_INT sieve_cleared
  CONST flags
  LOCAL 8
  LOAD4
  ADD
  CONST 1
  STORE1
  LOCAL 8
  LOCAL 8
  LOAD4
  CONST 1
  ADD
  STORE4
  CONST sieve_clear
  JUMP
sieve_cleared:
  LOCAL 16
  CONST 0
  STORE4
  LOCAL 8
  CONST 2
  STORE4
sieve_outer:
  LOCAL 8
  LOAD4
  LOCAL 28
  LOAD4
  JUMP_GE_INT sieve_done
  CONST flags
  LOCAL 8
  LOAD4
  ADD
  LOAD1
  CONST 0
  JUMP_EQ sieve_next
  LOCAL 16
  LOCAL 16
  LOAD4
  CONST 1
  ADD
  STORE4
  LOCAL 12
  LOCAL 8
  LOAD4
  LOCAL 8
  LOAD4
  MUL_INT
  STORE4
sieve_inner:
  LOCAL 12
  LOAD4
  LOCAL 28
  LOAD4
  JUMP_GE_UNSIGNED sieve_next
  CONST flags
  LOCAL 12
  LOAD4
  ADD
  CONST 0
  STORE1
  LOCAL 12
  LOCAL 12
  LOAD4
  LOCAL 8
  LOAD4
  ADD
  STORE4
  CONST sieve_inner
  JUMP
sieve_next:
  LOCAL 8
  LOCAL 8
  LOAD4
  CONST 1
  ADD
  STORE4
  CONST sieve_outer
  JUMP
sieve_done:
  LOCAL 16
  LOAD4
  LEAVE 20

; int mix(int n): locals i at 16, h at 20, f at 24; two outgoing arguments
mix:
  ENTER 28
  LOCAL 16
  CONST 0
  STORE4
  LOCAL 20
  CONST 0x1234
  STORE4
  LOCAL 24
  CONST 0.0f
  STORE4
mix_loop:
  LOCAL 16
  LOAD4
  LOCAL 36
  LOAD4
  JUMP_GE_INT mix_done
  LOCAL 20
  LOCAL 20
  LOAD4
  ARG 8
  LOCAL 16
  LOAD4
  ARG 12
  CONST step
  CALL
  STORE4
  LOCAL 24
  LOCAL 24
  LOAD4
  LOCAL 16
  LOAD4
  INT_TO_FLOAT
  CONST 0.5f
  MUL_FLOAT
  ADD_FLOAT
  STORE4
  LOCAL 16
  LOCAL 16
  LOAD4
  CONST 1
  ADD
  STORE4
  CONST mix_loop
  JUMP
mix_done:
  LOCAL 20
  LOAD4
  LOCAL 24
  LOAD4
  CONST 1000.0f
  JUMP_GT_FLOAT mix_big
  LEAVE 28
mix_big:
  CONST 1
  OR
  LEAVE 28

; int step(int h, int i): (h * 31) ^ (i + (h >> 7, unsigned))
step:
  ENTER 8
  LOCAL 16
  LOAD4
  CONST 31
  MUL_INT
  LOCAL 20
  LOAD4
  LOCAL 16
  LOAD4
  CONST 7
  SHIFT_RIGHT_UNSIGNED
  ADD
  XOR
  LEAVE 8

.bss
flags: .space 65536
stack: .space 65536
