; The busy benchmark machine whose main loop reads $D41B every pass.
READ_OSC3 = 1
        .include "machine_bench_busy.inc"
