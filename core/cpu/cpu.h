#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class Memory;
class Vic;
class Sid;
class Cia1;
class Cia2;
class Loader;
struct HostCommandWatch;

using MicroInstruction = uint32_t;

// The processor interface and the 6510 machinery shared by every core.
// Fields are public: the master clock, memory map, traps and saved-state code
// read and write them directly.
class Cpu {
public:
    Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;
    virtual ~Cpu();

    // Register file.
    uint16_t PC = 0;
    uint8_t SP = 0;
    uint8_t A = 0, X = 0, Y = 0;
    bool C = false, Z = false, I = false, D = false;
    bool V = false, N = false;

    uint8_t current_opcode = 0;
    uint16_t current_opcode_pc = 0;
    uint32_t throttle_mark = 0;

    // Interrupt inputs.
    bool irq_line = false;
    bool nmi_line = false;
    bool nmi_level_seen = false;
    bool nmi_edge_unclocked = false;
    bool so_line = false;
    bool so_edge_pending = false;
    bool irq_delay = false;
    bool nmi_edge = false;
    bool nmi_edge_before = false;
    uint64_t nmi_edge_cycle = 0;
    const uint64_t* nmi_cycle_counter = nullptr;
    bool nmi_pending = false;
    bool irq_pending = false;
    const uint64_t* clock_cycle_counter = nullptr;

    // Wiring (not owned).
    Memory* memory = nullptr;
    Vic* vic = nullptr;
    Sid* sid = nullptr;
    Cia1* cia1 = nullptr;
    Cia2* cia2 = nullptr;
    Loader* loader = nullptr;
    // The loader's OpenROMs flag, kept here by whoever sets it there, so that
    // the fetch's host-trap filter reads it without the loader.
    bool open_roms = false;

    uint32_t cycle_count = 0;
    int32_t pending_trap_cycles = 0;
    uint32_t trap_instruction_cycles = 0;

    // Cycle engine latches.
    uint32_t micro_state = 0;
    uint8_t fetched_opcode = 0;
    uint16_t effective_address = 0;
    uint8_t operand = 0;
    bool page_crossed = false;
    bool bus_ready = true;
    bool stalled = false;
    uint32_t step_stall_cycles = 0;
    uint32_t stall_cycles = 0;

    // A trap that answered the opcode fetch at trap_repeat_pc with a pass that
    // leaves I clear and charges trap_repeat_stall cycles answers the next
    // fetch there the same way, if no other fetch came between and the host
    // changed nothing (the soft KERNAL's idle pass). Any other fetch forgets
    // it, and the master clock forgets it whenever the host enters it.
    static constexpr uint32_t kNoTrapRepeat = 0x10000;
    uint32_t trap_repeat_pc = kNoTrapRepeat;
    uint32_t trap_repeat_stall = 0;

    uint32_t jam_passes = 0;
    bool jammed = false;
    uint16_t jam_pc = 0;
    uint8_t jam_opcode = 0;

    std::function<void(uint16_t)> instruction_hook;
    std::function<void(uint32_t)> retire_hook;
    std::function<uint8_t(uint16_t)> read_override;
    std::function<void(uint16_t, uint8_t)> write_override;

    // Non-virtual operations.
    void set_irq_line(bool level);
    void set_nmi_line(bool level);
    void consume_cycles(uint8_t n);
    void rts();
    uint16_t read_word_no_io(uint16_t address);
    uint8_t flags() const;
    void flags(uint8_t value);
    uint8_t fetch_op();
    // While on, loads from pages 0 to 2, where the KERNAL keeps the keyboard's
    // state, take the full path, where the memory map notes the reads of it
    // (off, only the processor port does), and the program's calls of GETIN,
    // CHRIN and SCNKEY are followed.
    void watch_keyboard_reads(bool on);
    // A read of the keyboard's state (a KERNAL location or the matrix) now is
    // the system's own keyboard work, not the program looking for a key: made
    // by the KERNAL's own code (kernal_code_at: in ROM, or copied unchanged to
    // the RAM beneath it) run by a hardware interrupt, whatever the interrupt
    // flag says, unless the program itself called GETIN, CHRIN or SCNKEY
    // inside that interrupt, straight or through its own jump, and the call
    // has not returned (the interrupt's scan and its STOP check, also when a
    // program's own routine jumps on into them or calls UDTIM), or a look at
    // CTRL by the KERNAL (`ctrl_look`: the screen editor pausing a scroll).
    // Waits and calls in the main code, with interrupts masked or not, and
    // everything else are the program's.
    bool system_keyboard_work(bool ctrl_look);

    // One cycle of the micro-step engine; true when an instruction or an
    // interrupt entry retired in it.
    bool execute_cycle_core();
    // Cpu::execute_cycle() for an object whose type overrides none of the
    // engine's hooks (bus access, traps, dispatch, retire): a plain Cpu6510.
    // The hooks are called directly, without a virtual dispatch. Cycles a
    // trap has charged (stall_cycles) are counted inline, as the engine
    // counts them.
    bool execute_cycle_plain_6510() {
        if (stall_cycles != 0) {
            --stall_cycles;
            if (step_stall_cycles != 0) --step_stall_cycles;
            ++cycle_count;
            stalled = true;
            return false;
        }
        return run_plain_6510_cycle();
    }
    // The next cycle is a fetch that repeats the last trapped pass, if the
    // bus lets it fetch. Only a fetch or the host moves the engine off the
    // fetch, and only a retiring cycle's poll sets the pending interrupts.
    bool trap_repeats() const { return PC == trap_repeat_pc && !(irq_pending | nmi_pending); }
    // That fetch cycle, with what the trap's own pass leaves: it retires.
    void repeat_trap() {
        ++cycle_count;
        I = false;
        stall_cycles = step_stall_cycles = trap_repeat_stall;
        pending_trap_cycles = 0;
        trap_instruction_cycles = 2;
        stalled = false;
    }
    void forget_trap_repeat() { trap_repeat_pc = kNoTrapRepeat; }
    // The interrupt poll the owner runs after every retiring cycle: latches
    // nmi_pending and irq_pending for the next opcode fetch.
    [[gnu::always_inline]] void interrupt_poll() {
        if (branch_poll_held) [[unlikely]] {
            take_branch_poll();
            return;
        }
        nmi_pending = nmi_polled();
        irq_pending = irq_polled();
        if (clock_cycle_counter != nullptr) irq_delay = false;
    }
    // What a poll would latch now.
    [[gnu::always_inline]] bool nmi_polled() const {
        if (clock_cycle_counter != nullptr) {
            // An edge latched in the retiring cycle itself counts one instruction later.
            if (nmi_cycle_counter != nullptr && *clock_cycle_counter <= nmi_edge_cycle) return nmi_edge_before;
            return nmi_edge;
        }
        return nmi_edge_unclocked;
    }
    [[gnu::always_inline]] bool irq_polled() const { return irq_line && !I && !irq_delay; }
    // A taken branch that stays in its page makes no poll in its last cycle:
    // the poll after it latches what its operand cycle saw, so an interrupt
    // arriving in the last cycle waits for the next instruction (as measured
    // on the NMOS part; a page-crossing branch polls as usual).
    bool branch_poll_held = false;
    bool branch_nmi_seen = false;
    bool branch_irq_seen = false;
    void see_branch_poll() {
        branch_nmi_seen = nmi_polled();
        branch_irq_seen = irq_polled();
    }
    void take_branch_poll() {
        branch_poll_held = false;
        nmi_pending = branch_nmi_seen;
        irq_pending = branch_irq_seen;
        if (clock_cycle_counter != nullptr) irq_delay = false;
    }
    // Whole-instruction interrupt entries used by step().
    void service_nmi();
    void service_irq();
    // Rate limit of the host-drive command checks at the opcode fetch.
    bool host_command_throttle();

    // The loader's host traps at an opcode fetch from `pc` (PC already past
    // the opcode), with the hooks that can act there under the ROM set in
    // use: not served, served as a return to the trapped routine's caller
    // (the fetch retires), or a jump to a new PC (the next cycle fetches
    // there).
    enum class HostTrapExit : uint8_t { None, Return, Jump };
    HostTrapExit host_traps(uint16_t pc, uint16_t hooks);
    // The hooks in use at a fetch's pc, and host_traps when there are any.
    HostTrapExit fetch_host_traps(uint16_t pc);
    // What the host-drive commands remember between fetches; made on first use.
    HostCommandWatch& host_command_watch();

    // Virtual operations.
    virtual uint8_t load_byte(uint16_t address);
    virtual void store_byte(uint16_t address, uint8_t value);
    virtual const char* backend_name() const { return "6510"; }
    virtual bool is_65816_backend() const { return false; }
    virtual void set_supercpu_fast_mode(bool) {}
    virtual bool supercpu_fast_mode() const { return false; }
    virtual uint32_t supercpu_cycles_per_tick() const { return 1; }
    virtual void set_supercpu_accurate_timing(bool) {}
    virtual bool supercpu_accurate_timing() const { return false; }
    virtual void set_supercpu_rom_backed(bool) {}
    virtual bool supercpu_rom_backed() const { return false; }
    virtual bool supercpu_native_mode() const { return false; }
    virtual bool debug_emulation_mode() const { return true; }
    virtual bool debug_accumulator_is_8bit() const { return true; }
    virtual bool debug_index_is_8bit() const { return true; }
    virtual uint8_t debug_program_bank() const { return 0; }
    virtual uint8_t debug_data_bank() const { return 0; }
    virtual uint16_t debug_direct_page() const { return 0; }
    virtual uint16_t debug_accumulator() const { return A; }
    virtual uint16_t debug_x_index() const { return X; }
    virtual uint16_t debug_y_index() const { return Y; }
    virtual uint16_t debug_stack_pointer16() const { return uint16_t(0x0100 | SP); }
    virtual void debug_set_emulation_mode(bool) {}
    virtual void debug_set_accumulator_is_8bit(bool) {}
    virtual void debug_set_index_is_8bit(bool) {}
    virtual void debug_set_program_bank(uint8_t) {}
    virtual void debug_set_data_bank(uint8_t) {}
    virtual void debug_set_direct_page(uint16_t) {}
    virtual void debug_set_accumulator(uint16_t value) { a(uint8_t(value & 0xFF)); }
    virtual void debug_set_x_index(uint16_t value) { x(uint8_t(value & 0xFF)); }
    virtual void debug_set_y_index(uint16_t value) { y(uint8_t(value & 0xFF)); }
    virtual void debug_set_stack_pointer16(uint16_t value) { SP = uint8_t(value & 0xFF); }
    virtual void set_so_line(bool level);
    virtual uint32_t step();
    virtual bool execute_cycle();
    virtual bool last_execute_cycle_stalled() const { return stalled; }
    virtual void reset();
    // Drops an instruction or interrupt entry under way, as reset does, but
    // keeps the registers: the next cycle fetches an opcode at PC (a
    // restored saved state).
    virtual void clear_in_flight_state();
    // True between the cycles of one instruction or interrupt entry; a saved
    // state taken then would drop the rest of it. (A host trap's
    // pending_trap_cycles belong to an instruction that has retired.)
    virtual bool inside_instruction() const { return micro_state != 0; }
    // An interrupt entry under way: the same six cycles after the discarded
    // fetch on every 6510, so a saved state may stop inside one and resume
    // it. The cycles the entry has run (0-5), or -1 outside one; `nmi` tells
    // which entry it is.
    virtual int interrupt_entry_step(bool& nmi) const;
    // Puts the engine at that cycle of the entry, with the vector's low byte
    // when the entry has read it.
    void resume_interrupt_entry(bool nmi, int step, uint16_t vector_low);
    virtual void execute_instruction(uint8_t opcode);
    virtual void on_instruction_start(uint8_t) {}
    virtual void on_instruction_retired(uint8_t) {}
    virtual uint32_t get_opcode_dispatch(uint8_t opcode) const;
    virtual bool execute_custom_micro_instruction(MicroInstruction, bool& handled) {
        handled = false;
        return false;
    }
    virtual bool dtv_mode() const { return false; }
    virtual uint8_t dtv_register(uint8_t) const { return 0; }
    virtual void set_dtv_register(uint8_t, uint8_t) {}
    virtual uint8_t dtv_reg_a_write_idx() const { return 0; }
    virtual uint8_t dtv_reg_a_read_idx() const { return 0; }
    virtual uint8_t dtv_reg_x_idx() const { return 1; }
    virtual uint8_t dtv_reg_y_idx() const { return 2; }
    virtual uint8_t a() const { return A; }
    virtual void a(uint8_t v) { A = v; }
    virtual uint8_t x() const { return X; }
    virtual void x(uint8_t v) { X = v; }
    virtual uint8_t y() const { return Y; }
    virtual void y(uint8_t v) { Y = v; }

protected:
    // The soft KERNAL's trap, asked at the opcode fetch under its ROM profile.
    // Virtual so a test can stand in for the runtime.
    virtual bool softkernal_trap();
    // The KERNAL LOAD at $FFD5 as the loader serves it: 0 not served, 1
    // loaded, 2 or 3 failed. Virtual so a test can stand in for the loader.
    virtual int serve_kernal_load();
    // A served LOAD's registers (C, A, X and Y as the processor holds them)
    // and its KERNAL side; the return to the caller is the processor's.
    void apply_kernal_load_result(bool loaded);

private:
    HostTrapExit fetch_load_trap();
    // The watch's type is the host-drive commands'; they delete it too.
    struct HostCommandWatchDelete {
        void operator()(HostCommandWatch* watch) const;
    };
    std::unique_ptr<HostCommandWatch, HostCommandWatchDelete> host_command_watch_;

    bool run_plain_6510_cycle();
    template <bool Plain>
    bool run_cycle();
    template <bool Plain>
    uint8_t bus_read(uint16_t address);
    template <bool Plain>
    void bus_write(uint16_t address, uint8_t value);
    uint8_t stock_load(uint16_t address);
    void stock_store(uint16_t address, uint8_t value);
    uint8_t stock_load_other(uint16_t address);
    void stock_store_other(uint16_t address, uint8_t value);
    // Plain RAM from inline_load_base_ to $7FFF is read inline.
    static constexpr uint16_t kInlineLoadBase = 0x0002;
    uint16_t inline_load_base_ = kInlineLoadBase;
    uint16_t inline_load_span_ = 0x8000 - kInlineLoadBase;
    void pull_status(uint8_t value);
    void push_interrupt_frame();

    // The stack pointer just inside each hardware interrupt under way,
    // innermost last; one the stack has since risen above has ended.
    static constexpr uint8_t kInterruptFrames = 4;
    uint8_t interrupt_frame_sp_[kInterruptFrames] = {};
    uint8_t interrupt_frames_ = 0;
    void enter_interrupt_frame();
    void drop_ended_interrupt_frames() {
        while (interrupt_frames_ != 0 && interrupt_frame_sp_[interrupt_frames_ - 1] < SP) --interrupt_frames_;
    }
    // The program's own calls of GETIN, CHRIN and SCNKEY under way, followed
    // while the keyboard is watched, however many frames they last: the
    // stack pointer as the program's code passed into the routine, and the
    // return address just above it, innermost last. A call ends when the
    // stack rises above it (the routine's RTS, an RTI, a reset stack).
    struct InputCall {
        uint8_t sp;
        uint16_t return_address;
    };
    static constexpr uint8_t kInputCalls = 4;
    InputCall input_calls_[kInputCalls] = {};
    uint8_t input_call_count_ = 0;
    bool follow_input_calls_ = false;
    // At the end of a JSR, JMP or JMP (ind): one from outside the KERNAL's
    // code into a keyboard input routine (its jump-table entry, or where
    // $FF9F jumps and CHRIN's and GETIN's vectors point) is the program's
    // call, reached straight or through its own jump.
    void note_input_entry();
    void drop_input_calls_above(unsigned sp) {
        while (input_call_count_ != 0 && input_calls_[input_call_count_ - 1].sp < sp) --input_call_count_;
    }
    // A program's call made inside the interrupt whose frame is at
    // `frame_sp` is still under way.
    bool program_input_call_inside(uint8_t frame_sp) const;
    bool keyboard_input_entry(uint16_t target) const;
};

// The machine's default processor. It overrides none of the cycle engine's
// hooks, which lets the master clock run it through execute_cycle_plain_6510().
class Cpu6510 : public Cpu {
public:
    ~Cpu6510() override;
    const char* backend_name() const override { return "6510"; }
};
