// Reset, power cycle, machine type, processor and video standard.
#include <algorithm>

#include "core/chips/cia.h"
#include "core/chips/input_source.h"
#include "core/cpu/cpu.h"
#include "core/drive/datasette.h"
#include "core/drive/iec_bus.h"
#include "core/drive/tapecart.h"
#include "core/loader/loader.h"
#include "core/loader/sid_player.h"
#include "core/machine/c64.h"
#include "core/machine/cartridge.h"
#include "core/machine/master_clock.h"
#include "core/machine/memory.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/state/time_travel.h"

namespace {

// Port values written by reset(). They are also handed to the tapecart and the datasette so both
// see the same port state as memory.
constexpr uint8_t kPortDdrPowerOn = 0x2F;
constexpr uint8_t kPortDataPowerOn = 0x37;
// RAM byte that set_machine_type sets to 1 for PAL and 0 for any other standard.
constexpr uint16_t kPalNtscFlag = 0x02A6;
// Must match the start of the message report_cpu_jam builds. Only a status starting with it is
// cleared, so other status text survives a reset.
constexpr const char* kJamPrefix = "CPU JAM";

// Register clear of a power cycle; the raster, sprite and badline state is
// left to Vic::reset.
void clear_vic_registers(Vic& v) {
    std::fill(std::begin(v.sprite_x), std::end(v.sprite_x), 0);
    std::fill(std::begin(v.sprite_y), std::end(v.sprite_y), 0);
    v.sprite_x_msb = 0;
    v.sprite_enable = 0;
    v.sprite_y_expand = 0;
    v.sprite_x_expand = 0;
    v.sprite_priority = 0;
    v.sprite_multicolor = 0;
    v.sprite_mc0 = 0;
    v.sprite_mc1 = 0;
    std::fill(std::begin(v.sprite_color), std::end(v.sprite_color), 0);
    v.control1 = 0;
    v.control2 = 0;
    v.raster_compare = 0;
    v.irq_latch = 0;
    v.irq_mask = 0;
    v.sprite_collision = 0;
    v.background_collision = 0;
    v.border_color = 0;
    std::fill(std::begin(v.background_color), std::end(v.background_color), 0);
    v.graphics_mode = 0;
    v.video_matrix_base = 0x0400;
    v.char_base = 0xD000;
    v.bitmap_base = 0;
    v.memory_setup = 1;
}

}  // namespace

void C64::reset_time_travel() {
    if (time_travel) time_travel->clear();
}

void C64::take_tape_out() {
    if (datasette) datasette->eject();
}

void C64::forget_tape() {
    if (!loader) return;
    loader->tape_mounted = false;
    loader->tape_path.clear();
    loader->tape_autostart = TapeAutostartState{};
}

void C64::forget_typed_text() {
    if (loader) loader->forget_typed_text();
    if (input_source) input_source->forget_typed_text();
}

// Jam state and rewind history go first. Tune, typed text and tape go before the chips reset, so
// nothing queued for the old program reaches the restarted one.
void C64::reset() {
    clear_cpu_jam_state();
    reset_time_travel();
    // The reset takes the processor out of the tune's driver: the tune has
    // ended, and its panel and song keys with it. The player starting a song
    // resets the machine with its own flag already down.
    if (sid_player && sid_player->playing) sid_player->forget();
    // Keys queued to be typed go with the keyboard buffer they would fill.
    forget_typed_text();
    take_tape_out();
    forget_tape();
    // The processor goes back to the KERNAL: no program started has it now.
    if (loader) loader->program_started_directly = false;

    // The ports and the bank map are set before the processor resets, so it restarts under the
    // power-on memory map.
    if (memory) {
        memory->port_ddr = kPortDdrPowerOn;
        memory->port_data = kPortDataPowerOn;
        if (tapecart) tapecart->on_cpu_port_change(kPortDdrPowerOn, kPortDataPowerOn);
        if (datasette) datasette->on_cpu_port_change(kPortDdrPowerOn, kPortDataPowerOn);
        memory->update_memory_banks_from_port();
    }
    if (cpu) cpu->reset();
    if (vic) vic->reset();
    for (auto& sid : sid_slots) {
        if (!sid) continue;
        sid->reset();
        // Each SID restarts at the current cycle, so the next catch-up does not clock it over
        // cycles from before the reset.
        if (master_clock) sid->set_last_executed_cycle(master_clock->cycle);
    }
    if (cia1) cia1->reset();
    if (cia2) cia2->reset();
    if (reu) {
        reu->reset();
        if (cpu) cpu->set_irq_line(false);
    }
    if (master_clock) {
        // Clock-level holds and stalls from before the reset are dropped, so the processor is not
        // held back after it.
        master_clock->nmi_hold = 0;
        master_clock->cpu_stalled = false;
        master_clock->io_access = false;
        master_clock->drive_wait = {};
    }
    if (construction_cartridge) {
        construction_cartridge->reset_state();
        // The reset may have moved the cartridge's lines, and with them the map.
        if (memory) memory->update_memory_banks_from_port();
    }
    if (tapecart) tapecart->reset();
    if (iec_bus) {
        // Pending bus commands end before each device resets.
        iec_bus->end_commands();
        for (size_t i = 0; i < iec_bus->devices.size(); ++i) {
            if (iec_bus->devices[i]) iec_bus->devices[i]->iec_reset();
        }
    }
    // Runs last, after every chip has been reset.
    soft_kernal_power_on();
}

// A pending ROM profile is applied before memory resets, so memory comes up with the new ROMs.
// switched_on is passed on to memory->reset. The VIC registers are cleared before reset() calls
// Vic::reset.
void C64::hard_reset(bool switched_on) {
    apply_supercpu_cartridge_state(true);
    apply_pending_rom_profile(true);
    if (memory) memory->reset(switched_on);
    if (vic) clear_vic_registers(*vic);
    reset();
}

void C64::clear_cpu_jam_state() {
    cpu_jammed = false;
    cpu_jam_message.clear();
    cpu_jam_dump_failure.clear();
    // rfind with position 0 is a starts-with test.
    if (status_text.rfind(kJamPrefix, 0) == 0) {
        status_text.clear();
        status_expiry = 0;
    }
}

void C64::set_machine_type(MachineType type) {
    if (type == machine_type) return;
    // Only a change between a DTV and a non-DTV type rebuilds the chips. Two non-DTV types only
    // store the new type and return, leaving memory untouched.
    const bool sides_differ = is_dtv_machine(type) != is_dtv_machine(machine_type);
    machine_type = type;
    if (!sides_differ) return;

    // With SuperCPU enabled, the processor is not replaced.
    if (cpu && !supercpu_enabled) {
        // jam_passes is kept both on the machine and on the new processor.
        jam_passes = cpu->jam_passes;
        std::unique_ptr<Cpu> next = create_cpu_instance(type, false);
        next->jam_passes = jam_passes;
        // The program state carries over; an instruction under way is dropped.
        next->PC = cpu->PC;
        next->SP = cpu->SP;
        next->a(cpu->a());
        next->x(cpu->x());
        next->y(cpu->y());
        next->C = cpu->C;
        next->Z = cpu->Z;
        next->I = cpu->I;
        next->D = cpu->D;
        next->V = cpu->V;
        next->N = cpu->N;
        next->cycle_count = cpu->cycle_count;
        adopt_cpu(std::move(next));
    }

    if (vic) {
        // The new VIC keeps the standard, palette and links of the old one.
        std::unique_ptr<Vic> next = create_vic_instance(type, vic->standard);
        next->set_palette(vic->palette_type);
        next->machine = vic->machine;
        next->cpu = cpu.get();
        next->memory = vic->memory;
        next->cia1 = vic->cia1;
        next->cia2 = vic->cia2;
        next->rewind_overlay = vic->rewind_overlay;
        next->elapsed_seconds = vic->elapsed_seconds;
        // The move frees the old VIC, so the processor, memory and master clock are pointed at the
        // new one right after.
        vic = std::move(next);
        if (cpu) cpu->vic = vic.get();
        if (memory) {
            memory->vic = vic.get();
            memory->write_byte_no_io(kPalNtscFlag, vic->standard == Vic::PAL ? 1 : 0);
        }
        if (master_clock) {
            master_clock->vic = vic.get();
            master_clock->cpu_stalled = false;
        }
    }

    // A DTV machine loses SIDs 2 to 4, the tape and the tapecart.
    if (is_dtv_machine(type)) {
        disable_sid4();
        disable_sid3();
        disable_sid2();
        take_tape_out();
        if (tapecart) {
            tapecart->present = false;
            tapecart->mode = Tapecart::kModeIdle;
            tapecart->reset();
        }
    }

    if (memory) {
        memory->machine_type = type;
        // C64Dtv gets blitter revision 3, C64DtvAlt gets 2, and every other type gets 0.
        memory->set_dtv_blitter_revision(type == MachineType::C64Dtv ? 3 : type == MachineType::C64DtvAlt ? 2 : 0);
        // The current ROM profile is reloaded for the new type; SoftKernal also gets a cold start.
        memory->load_rom_profile(rom_profile);
        if (rom_profile == rom_profiles::SoftKernal)
            SoftKernalRuntime::cold_start(*memory, simons_basic_enabled, softkernal_stock_colours);
    }
}

void C64::switch_cpu_backend(bool use_65816) {
    // Does nothing without a processor or when the requested backend is already in use.
    if (!cpu || cpu->is_65816_backend() == use_65816) return;
    jam_passes = cpu->jam_passes;
    std::unique_ptr<Cpu> next = create_cpu_instance(machine_type, use_65816);
    // No registers carry over: a power cycle or a saved state follows.
    adopt_cpu(std::move(next));
}

bool C64::set_video_standard(Vic::VideoStandard standard) {
    if (!vic) return false;
    // A different standard changes the clock rate that make_sid reads, so the SIDs are rebuilt
    // with their registers. This returns false when use_newsid is off, and then no chip is
    // rebuilt.
    if (standard == vic->standard) return true;
    vic->set_video_standard(standard);
    return rebuild_sid_chips(use_newsid, true);
}
