; The busy benchmark machine (machine_bench_busy.inc).
        .include "machine_bench_busy.inc"
