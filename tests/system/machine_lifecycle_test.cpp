// Building and tearing down the machine, the processor jam, resets, machine
// type and processor switches, automatic warp and the per-frame action.
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/common/rom_catalog.h"
#include "core/drive/datasette.h"
#include "core/drive/iec_bus.h"
#include "core/loader/loader.h"
#include "core/machine/cartridge.h"
#include "core/state/time_travel.h"
#include "support/hostile_files.h"
#include "tests/machine/machine_fixture.h"

using machine_test::MachineTest;
using machine_test::RecordingDevice;
using machine_test::TempDir;

namespace {

class MachineLifecycle : public MachineTest {};

TEST_F(MachineLifecycle, BadConstructionArgumentsThrowWithAReason) {
    struct Case {
        const char* what;
        std::function<void(C64::Options&)> change;
    };
    const Case cases[] = {
        {"NewSID", [](C64::Options& o) { o.use_newsid = false; }},
        {"video standard", [](C64::Options& o) { o.video_standard = Vic::VideoStandard(2); }},
        {"SID model", [](C64::Options& o) { o.sid_model = Sid::ChipModel(7); }},
        {"ROM profile", [](C64::Options& o) { o.rom_profile = rom_profiles::C64RomProfile(9); }},
        {"palette", [](C64::Options& o) { o.palette = -1; }},
        {"REU type", [](C64::Options& o) {
             o.reu_size = 128;
             o.reu_type = Reu::Type(5);
         }},
    };
    for (const Case& c : cases) {
        C64::Options o;
        o.rom_profile = rom_profiles::SoftKernal;
        c.change(o);
        try {
            C64 m(o);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
        }
    }
}

TEST_F(MachineLifecycle, ProfileComesFromTheOlderSwitchesWhenZero) {
    struct Case {
        bool open_roms, jiffy, macc, dolphin;
        rom_profiles::C64RomProfile expected;
    };
    const Case cases[] = {
        {true, true, false, false, rom_profiles::OpenROMs},
        {false, false, true, true, rom_profiles::MaccJiffyDOS},
        {false, false, false, true, rom_profiles::DolphinDOS},
        {false, false, false, false, rom_profiles::StockKernal},
    };
    for (const Case& c : cases) {
        C64::Options o;
        o.open_roms = c.open_roms;
        o.jiffy_dos = c.jiffy;
        o.macc_jiffy_dos = c.macc;
        o.dolphin_dos = c.dolphin;
        C64 m(o);
        EXPECT_EQ(m.requested_rom_profile, c.expected);
        // Without ROM files the soft KERNAL runs it, and powers it on.
        EXPECT_EQ(m.rom_profile, rom_profiles::SoftKernal);
        EXPECT_EQ(m.cpu->PC, C64::kSoftKernalIdle);
    }
}

TEST_F(MachineLifecycle, SoftKernalPowerOnStartsAtIdleOrTheCartridge) {
    auto rom = [](uint16_t at, std::initializer_list<std::pair<uint16_t, uint8_t>> bytes) {
        CrtChip chip;
        chip.load_address = at;
        chip.size = 0x2000;
        chip.data.assign(0x2000, 0xEA);
        for (const auto& [address, value] : bytes) chip.data[address - at] = value;
        return chip;
    };
    const std::initializer_list<std::pair<uint16_t, uint8_t>> cbm80 = {
        {0x8000, 0x34}, {0x8001, 0x12}, {0x8004, 0xC3}, {0x8005, 0xC2}, {0x8006, 0xCD}, {0x8007, 0x38}, {0x8008, 0x30}};
    struct Case {
        const char* what;
        bool has_cartridge;
        uint8_t exrom, game;
        CrtChip chip;
        uint16_t pc;
    };
    const Case cases[] = {
        {"none", false, 1, 1, {}, 0xFFF6},
        {"CBM80", true, 0, 1, rom(0x8000, cbm80), 0x1234},
        {"no signature", true, 0, 1, rom(0x8000, {{0x8000, 0x34}, {0x8001, 0x12}}), 0xFFF6},
        {"Ultimax", true, 1, 0, rom(0xE000, {{0xFFFC, 0x00}, {0xFFFD, 0xE0}}), 0xE000},
        {"vector $FFFF", true, 1, 0, rom(0xE000, {{0xFFFC, 0xFF}, {0xFFFD, 0xFF}}), 0xFFF6},
    };
    for (const Case& c : cases) {
        Cartridge cart;
        cart.loaded = c.has_cartridge;
        cart.exrom = cart.initial_exrom = c.exrom;
        cart.game = cart.initial_game = c.game;
        if (c.has_cartridge) cart.chips.push_back(c.chip);
        C64::Options o;
        o.cartridge = &cart;
        auto m = make(o);
        EXPECT_EQ(m->cpu->PC, c.pc) << c.what;
        EXPECT_EQ(m->construction_cartridge_loaded, c.has_cartridge);
        EXPECT_EQ(m->cartridge(), &cart);
        m->cpu->PC = 0x0800;
        m->reset();
        EXPECT_EQ(m->cpu->PC, c.pc) << c.what << " after reset";
    }
}

TEST_F(MachineLifecycle, SimonsBasicCartridgeTurnsSimonsBasicOn) {
    Cartridge cart;
    cart.loaded = true;
    cart.hardware_type = 4;
    C64::Options o;
    o.cartridge = &cart;
    EXPECT_TRUE(make(o)->simons_basic_enabled);
    cart.hardware_type = 0;
    EXPECT_FALSE(make(o)->simons_basic_enabled);
}

std::vector<uint8_t> read_all(const std::string& path) { return vantrel::test::read_file(path); }

TEST_F(MachineLifecycle, JamIsReportedOnceWithItsMessageAndADump) {
    auto m = make();
    uint8_t* ram = m->memory->ram();
    ram[0xC000] = 0x02;
    ram[0x1234] = 0x5A;
    ram[0xA000] = 0x77;  // under the BASIC ROM
    ram[0xD020] = 0x99;  // under the I/O area
    m->cpu->PC = 0xC000;
    m->set_status_message("Loaded", false);
    m->run_frame();

    EXPECT_TRUE(m->cpu_jammed);
    EXPECT_EQ(m->cpu_jam_message, "CPU JAM $02 @ $C000");
    EXPECT_EQ(m->status_text, "CPU JAM $02 @ $C000");
    EXPECT_TRUE(m->status_is_error);
    EXPECT_EQ(m->status_expiry, C64::kStatusNeverExpires);
    EXPECT_EQ(m->visible_status_text(), "CPU JAM $02 @ $C000");

    const std::string dump_path = diagnostics_.file(C64::kJamDumpName);
    const auto dump = read_all(dump_path);
    ASSERT_EQ(dump.size(), 0x10000u);
    EXPECT_EQ(dump[0], m->memory->port_ddr);
    EXPECT_EQ(dump[1], m->memory->port_data);
    EXPECT_EQ(dump[0x1234], 0x5A);
    EXPECT_EQ(dump[0xA000], 0x77);
    EXPECT_EQ(dump[0xD020], 0x99);
    EXPECT_EQ(dump[0xC000], 0x02);

    // The machine stands still: no cycles, no second dump.
    std::filesystem::remove(dump_path);
    const uint64_t cycle = m->master_clock->cycle;
    m->run_frame();
    EXPECT_EQ(m->master_clock->cycle, cycle);
    EXPECT_FALSE(std::filesystem::exists(dump_path));

    // A reset lifts it and the machine runs from the soft KERNAL again.
    m->reset();
    EXPECT_FALSE(m->cpu_jammed);
    EXPECT_TRUE(m->cpu_jam_message.empty());
    EXPECT_TRUE(m->status_text.empty());
    m->run_frame();
    EXPECT_GT(m->master_clock->cycle, cycle);
    EXPECT_FALSE(m->cpu_jammed);
}

TEST_F(MachineLifecycle, LoaderIsWiredToTheMachine) {
    auto m = make();
    ASSERT_NE(m->loader, nullptr);
    EXPECT_EQ(m->cpu->loader, m->loader);
    EXPECT_EQ(m->loader->machine, m.get());
    EXPECT_EQ(m->loader->open_roms, 0);
    // Its status messages become the machine's.
    ASSERT_TRUE(m->loader->hooks.status_message);
    EXPECT_FALSE(m->loader->hooks.type_text);
    m->loader->hooks.status_message("FILE NOT FOUND ERROR", true);
    EXPECT_EQ(m->visible_status_text(), "FILE NOT FOUND ERROR");
    EXPECT_TRUE(m->status_is_error);

    // A reset forgets the tape on the loader's side too.
    m->loader->tape_mounted = true;
    m->loader->tape_path = "game.tap";
    m->loader->tape_autostart.phase = 2;
    m->reset();
    EXPECT_FALSE(m->loader->tape_mounted);
    EXPECT_TRUE(m->loader->tape_path.empty());
    EXPECT_EQ(m->loader->tape_autostart.phase, 0);

    // A load in progress counts as busy for automatic warp.
    m->loader->loader_busy = true;
    m->run_frame();
    EXPECT_TRUE(m->warp_mode);
    m->loader->loader_busy = false;
    m->run_frame();
    EXPECT_FALSE(m->warp_mode);

    // A processor switch re-points the loader's copy of the processor.
    m->loader->ensure_machine_parts();
    m->set_machine_type(MachineType::C64Dtv);
    EXPECT_EQ(m->loader->cpu, m->cpu.get());
    EXPECT_EQ(m->cpu->loader, m->loader);
}

// The opcode fetch's host traps read the processor's copy of the loader's
// OpenROMs flag: a profile change, a saved state's profile and a new
// processor keep the two the same.
TEST_F(MachineLifecycle, TheProcessorKeepsTheLoadersOpenRomsFlag) {
    // Made-up OpenROMs images that the catalogue knows, in the ROM folder.
    const std::pair<rom_profiles::RomImageId, size_t> images[] = {
        {rom_profiles::kOpenBasic, 8192}, {rom_profiles::kOpenChargen, 4096}, {rom_profiles::kOpenKernal, 8192}};
    for (const auto& [id, size] : images) {
        const std::string name = "open-flag-" + std::to_string(id) + ".bin";
        const std::vector<uint8_t> bytes(size, uint8_t(0x50 + id));
        vantrel::test::write_file(roms_.file(name), bytes);
        rom_profiles::ValidatedRomEntry row;
        row.id = id;
        row.path = "test/" + name;
        row.sha256 = rom_profiles::sha256_hex_data(bytes.data(), bytes.size());
        row.file_size = row.image_size = bytes.size();
        rom_profiles::add_rom_catalog_entry(row);
    }
    auto m = make();
    auto flags_are = [&m](bool open) {
        EXPECT_EQ(m->loader->open_roms, open ? 1 : 0);
        EXPECT_EQ(m->cpu->open_roms, open);
    };
    flags_are(false);
    ASSERT_TRUE(m->request_rom_profile(rom_profiles::OpenROMs));
    m->hard_reset();
    ASSERT_EQ(m->rom_profile, rom_profiles::OpenROMs);
    flags_are(true);
    m->set_machine_type(MachineType::C64Dtv);
    flags_are(true);
    m->set_machine_type(MachineType::C64);
    ASSERT_TRUE(m->restore_rom_profile_for_snapshot(rom_profiles::SoftKernal));
    flags_are(false);
    ASSERT_TRUE(m->restore_rom_profile_for_snapshot(rom_profiles::OpenROMs));
    flags_are(true);
}

TEST_F(MachineLifecycle, ClearingAJamKeepsAnUnrelatedStatusText) {
    auto m = make();
    m->set_status_message("Disk inserted", true);
    m->clear_cpu_jam_state();
    EXPECT_EQ(m->status_text, "Disk inserted");
    EXPECT_EQ(m->visible_status_text(), "Disk inserted");
    // An empty text changes nothing.
    const int64_t expiry = m->status_expiry;
    m->set_status_message("", false);
    EXPECT_EQ(m->status_text, "Disk inserted");
    EXPECT_TRUE(m->status_is_error);
    EXPECT_EQ(m->status_expiry, expiry);
    // An expired text is no longer shown.
    m->status_expiry = 1;
    EXPECT_TRUE(m->visible_status_text().empty());
}

// The dump is a file of the data folder's own: a link planted under its
// name is refused, never written through nor replaced, and the strip says
// so beside the jam.
TEST_F(MachineLifecycle, JamDumpNeverWritesThroughALink) {
    TempDir elsewhere;
    const std::string precious = elsewhere.file("precious.txt");
    { std::ofstream(precious) << "keep me"; }
    const std::string dump_path = diagnostics_.file(C64::kJamDumpName);
    std::filesystem::create_symlink(precious, dump_path);

    auto m = make();
    m->memory->ram()[0xC000] = 0x02;
    m->cpu->PC = 0xC000;
    m->run_frame();
    ASSERT_TRUE(m->cpu_jammed);
    EXPECT_EQ(m->cpu_jam_message, "CPU JAM $02 @ $C000");
    EXPECT_EQ(m->visible_status_text(),
              "CPU JAM $02 @ $C000 (RAM not dumped: c64_jam_ram.bin: a symbolic link, never written through)");

    std::ifstream in(precious);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "keep me");
    EXPECT_TRUE(std::filesystem::is_symlink(dump_path));
    // Nothing but the link is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(diagnostics_.path()), {}), 1);
}

// A pipe or a folder at the dump's name is refused as well, and said: the
// pipe is never opened, so the jam never waits on it.
TEST_F(MachineLifecycle, JamDumpRefusedAtWhatIsNoFileIsSaid) {
    for (const bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "a pipe" : "a folder");
        TempDir folder;
        auto m = make();
        m->set_diagnostics_folder(folder.path());
        std::optional<vantrel::test::GuardedFifo> guard;
        if (pipe) guard.emplace(folder.file(C64::kJamDumpName));
        else std::filesystem::create_directory(folder.file(C64::kJamDumpName));
        m->memory->ram()[0xC000] = 0x02;
        m->cpu->PC = 0xC000;
        m->run_frame();
        ASSERT_TRUE(m->cpu_jammed);
        const std::string why = pipe ? "not a regular file (a pipe, device or socket)" : "a folder, not a file";
        EXPECT_EQ(m->visible_status_text(), "CPU JAM $02 @ $C000 (RAM not dumped: c64_jam_ram.bin: " + why + ")");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
        if (guard) {
            EXPECT_FALSE(guard->waited());
        }
    }
}

TEST_F(MachineLifecycle, DiagnosticsFolderDefaultsToThePrivateDataFolder) {
    const char* old_xdg = std::getenv("XDG_DATA_HOME");
    const std::string saved = old_xdg ? old_xdg : "";
    ::setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(C64::default_diagnostics_folder(), "/data/home/vantrel");
    ::setenv("XDG_DATA_HOME", "", 1);
    const char* home = std::getenv("HOME");
    if (home && *home) {
        EXPECT_EQ(C64::default_diagnostics_folder(), std::string(home) + "/.local/share/vantrel");
    }
    if (old_xdg) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

TEST_F(MachineLifecycle, ResetRestartsTheChipsAndKeepsRam) {
    auto m = make();
    m->run_frame();
    uint8_t* ram = m->memory->ram();
    ram[0x4000] = 0xAB;
    m->memory->write_byte(0xD015, 0xFF);  // sprite enable: kept by a reset
    m->memory->write_byte(0xDD06, 0x34);  // CIA 2 timer B latch: cleared
    m->memory->write_byte(0xDD07, 0x12);
    m->memory->write_byte(0x0001, 0x30);
    m->datasette->mount_tap({100, 200, 300});
    m->time_travel->history.resize(3);
    m->time_travel->animating = true;
    m->cpu->PC = 0x1234;

    m->reset();
    EXPECT_EQ(ram[0x4000], 0xAB);
    EXPECT_EQ(m->memory->port_ddr, 0x2F);
    EXPECT_EQ(m->memory->port_data, 0x37);
    EXPECT_FALSE(m->memory->kernal_area_ram);
    EXPECT_EQ(m->cpu->PC, C64::kSoftKernalIdle);
    EXPECT_EQ(m->vic->sprite_enable, 0xFF);
    EXPECT_EQ(m->cia2->state().timer_b.latch, 0xFFFF);
    EXPECT_FALSE(m->datasette->tape_loaded);
    EXPECT_TRUE(m->time_travel->history.empty());
    EXPECT_FALSE(m->time_travel->animating);
    EXPECT_NE(m->get_screen_text().find("READY."), std::string::npos);
}

TEST_F(MachineLifecycle, HardResetClearsRamAndTheVicRegisters) {
    auto m = make();
    m->run_frame();
    uint8_t* ram = m->memory->ram();
    ram[0xC000] = 0x12;
    ram[0xC080] = 0x34;
    m->memory->write_byte(0xD015, 0xFF);
    m->memory->write_byte(0xD000, 0x80);
    m->memory->write_byte(0xD01A, 0x01);

    m->hard_reset();
    // The power-on pattern: 128 bytes $FF, 128 bytes $00.
    EXPECT_EQ(ram[0xC000], 0xFF);
    EXPECT_EQ(ram[0xC080], 0x00);
    EXPECT_EQ(m->vic->sprite_enable, 0);
    EXPECT_EQ(m->vic->sprite_x[0], 0);
    EXPECT_EQ(m->vic->irq_mask, 0);
    EXPECT_EQ(m->cpu->PC, C64::kSoftKernalIdle);
    m->run_frame();
    EXPECT_FALSE(m->cpu_jammed);
}

TEST_F(MachineLifecycle, MachineTypeSwitchKeepsTheProgramState) {
    auto m = make();
    m->enable_sid2(0xD420, Sid::MOS8580);
    m->datasette->mount_tap({1, 2, 3});
    Cpu* old_cpu = m->cpu.get();
    Vic* old_vic = m->vic.get();
    m->vic->set_palette(3);
    const uint8_t loop[] = {0x4C, 0x00, 0xC0};  // JMP $C000
    std::copy(std::begin(loop), std::end(loop), m->memory->ram() + 0xC000);
    m->cpu->PC = 0xC000;
    m->cpu->A = 0x12;
    m->cpu->X = 0x34;
    m->cpu->Y = 0x56;
    m->cpu->SP = 0xE0;
    m->cpu->C = true;
    m->cpu->N = true;
    m->cpu->cycle_count = 777;
    m->cpu_jammed = true;

    m->set_machine_type(MachineType::C64Dtv);
    EXPECT_EQ(m->machine_type, MachineType::C64Dtv);
    EXPECT_NE(m->cpu.get(), old_cpu);
    EXPECT_NE(m->vic.get(), old_vic);
    EXPECT_EQ(m->cpu->PC, 0xC000);
    EXPECT_EQ(m->cpu->a(), 0x12);
    EXPECT_EQ(m->cpu->x(), 0x34);
    EXPECT_EQ(m->cpu->y(), 0x56);
    EXPECT_EQ(m->cpu->SP, 0xE0);
    EXPECT_TRUE(m->cpu->C && m->cpu->N);
    EXPECT_EQ(m->cpu->cycle_count, 777u);
    EXPECT_EQ(m->cpu->micro_state, 0u);
    EXPECT_FALSE(m->cpu_jammed);
    // Every part points at the new processor and VIC-II.
    EXPECT_EQ(m->memory->cpu, m->cpu.get());
    EXPECT_EQ(m->cia1->cpu, m->cpu.get());
    EXPECT_EQ(m->cia2->cpu, m->cpu.get());
    EXPECT_EQ(m->master_clock->cpu, m->cpu.get());
    EXPECT_EQ(m->master_clock->vic, m->vic.get());
    EXPECT_EQ(m->memory->vic, m->vic.get());
    EXPECT_EQ(m->cpu->vic, m->vic.get());
    EXPECT_EQ(m->vic->palette_type, 3);
    EXPECT_EQ(m->cpu->clock_cycle_counter, &m->master_clock->cycle);
    EXPECT_EQ(m->memory->machine_type, MachineType::C64Dtv);
    // The Direct-to-TV has one SID and no tape.
    EXPECT_EQ(m->sid_slots[1], nullptr);
    EXPECT_FALSE(m->datasette->tape_loaded);
    m->run_frame();
    EXPECT_FALSE(m->cpu_jammed);

    // The same type again changes nothing.
    Cpu* dtv_cpu = m->cpu.get();
    m->set_machine_type(MachineType::C64Dtv);
    EXPECT_EQ(m->cpu.get(), dtv_cpu);
    m->set_machine_type(MachineType::C64);
    EXPECT_EQ(m->memory->machine_type, MachineType::C64);
    m->run_frame();
    EXPECT_FALSE(m->cpu_jammed);
}

TEST_F(MachineLifecycle, ProcessorSwitchToTheSameKindChangesNothing) {
    auto m = make();
    Cpu* before = m->cpu.get();
    m->cpu_jammed = true;
    m->switch_cpu_backend(false);
    EXPECT_EQ(m->cpu.get(), before);
    EXPECT_TRUE(m->cpu_jammed);
}

// With the SuperCPU on the machine's processor is the 65816, which reaches
// bank 0 through the memory map.
TEST_F(MachineLifecycle, SuperCpuMachineRunsThe65816) {
    C64::Options o;
    o.supercpu = true;
    auto m = make(o);
    ASSERT_TRUE(m->cpu->is_65816_backend());
    EXPECT_TRUE(m->memory->supercpu_active);
    // LDA #$2A : STA $0400 : JMP *
    const uint8_t program[] = {0xA9, 0x2A, 0x8D, 0x00, 0x04, 0x4C, 0x05, 0x08};
    // The 65816 reads bank 0 from the SuperCPU's own RAM; host writes reach it.
    for (uint16_t i = 0; i < sizeof(program); ++i) m->memory->write_byte_no_io(uint16_t(0x0800 + i), program[i]);
    m->cpu->PC = 0x0800;
    for (int i = 0; i < 100; ++i) m->master_clock->step();
    EXPECT_EQ(m->memory->ram()[0x0400], 0x2A);
    EXPECT_EQ(m->cpu->PC, 0x0805);
}

TEST_F(MachineLifecycle, PerFrameActionRunsUntilItIsDone) {
    auto m = make();
    int calls = 0;
    m->per_frame_action = [&calls] { return ++calls < 3; };
    for (int i = 0; i < 5; ++i) m->run_frame();
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(m->per_frame_action);
}

TEST_F(MachineLifecycle, TeardownLeavesTheBusWithoutAPointerIntoTheMachine) {
    IecBus bus;
    uint64_t cycle = 0;
    {
        auto m = make();
        m->set_iec_bus(&bus);
        m->run_frame();
        cycle = m->master_clock->cycle;
        EXPECT_EQ(bus.clock, &m->master_clock->cycle);
        EXPECT_EQ(m->cia2->iec_bus, &bus);
    }
    EXPECT_EQ(bus.clock, nullptr);
    EXPECT_EQ(bus.current_cycle, cycle);
    EXPECT_EQ(bus.now(), cycle);

    // Detaching does the same while the machine lives.
    auto m = make();
    m->set_iec_bus(&bus);
    m->set_iec_bus(nullptr);
    EXPECT_EQ(bus.clock, nullptr);
    EXPECT_EQ(m->master_clock->iec_bus, nullptr);
    EXPECT_EQ(m->cia2->iec_bus, nullptr);
}

TEST_F(MachineLifecycle, ResetResetsEveryDeviceOnTheBus) {
    IecBus bus;  // outlives the machine, which lets go of it when it goes
    auto m = make();
    RecordingDevice a(*m, false), b(*m, true);
    bus.attach_device(&a);
    bus.attach_device(&b);
    m->set_iec_bus(&bus);
    m->reset();
    EXPECT_EQ(a.resets, 1);
    EXPECT_EQ(b.resets, 1);
    m->set_warp_mode(true);
    EXPECT_TRUE(bus.warp_mode);
    EXPECT_TRUE(a.warp && b.warp);
    m->set_warp_mode(false);
    EXPECT_FALSE(a.warp || b.warp);
}

// Automatic warp: on while a drive is busy, the SIDs are silent and nobody
// touches the controls; a warp the user had on stays on.
TEST_F(MachineLifecycle, AutomaticWarpFollowsTheDriveSoundAndInput) {
    IecBus bus;  // outlives the machine, which lets go of it when it goes
    auto m = make();
    RecordingDevice drive(*m, false);
    bus.attach_device(&drive);
    m->set_iec_bus(&bus);
    m->run_frame();
    EXPECT_FALSE(m->warp_mode);

    drive.active = true;
    m->run_frame();
    EXPECT_TRUE(m->auto_warp_engaged);
    EXPECT_TRUE(m->warp_mode);
    EXPECT_TRUE(drive.warp);

    // A key held ends it.
    m->cia1->keyboard_matrix[3] = 0xFE;
    m->run_frame();
    EXPECT_FALSE(m->auto_warp_engaged);
    EXPECT_FALSE(m->warp_mode);
    m->cia1->keyboard_matrix[3] = 0xFF;
    m->run_frame();
    EXPECT_TRUE(m->warp_mode);

    // A gated voice at full volume is heard: warp goes off.
    m->memory->write_byte(0xD418, 0x0F);
    m->memory->write_byte(0xD404, 0x21);
    m->run_frame();
    EXPECT_FALSE(m->warp_mode);
    m->memory->write_byte(0xD404, 0x20);
    m->memory->write_byte(0xD418, 0x00);
    m->sid_slots[0]->reset();
    m->run_frame();
    EXPECT_TRUE(m->warp_mode);

    // Warp switched on by the user before automatic warp engaged stays on.
    drive.active = false;
    m->run_frame();
    EXPECT_FALSE(m->warp_mode);
    m->set_warp_mode(true);
    drive.active = true;
    m->run_frame();
    drive.active = false;
    m->run_frame();
    EXPECT_FALSE(m->auto_warp_engaged);
    EXPECT_TRUE(m->warp_mode);

    // The bus's command window counts down once a frame and counts as busy.
    m->set_warp_mode(false);
    bus.command_window = 3;
    m->run_frame();
    EXPECT_EQ(bus.command_window, 2u);
    EXPECT_TRUE(m->warp_mode);
    m->run_frame();
    m->run_frame();
    EXPECT_EQ(bus.command_window, 0u);
    EXPECT_FALSE(m->warp_mode);
}

// Switched off, automatic warp ends the warp it had switched on, and only that.
TEST_F(MachineLifecycle, AutomaticWarpSwitchedOffEndsItsOwnWarp) {
    IecBus bus;  // outlives the machine, which lets go of it when it goes
    auto m = make();
    RecordingDevice drive(*m, false);
    bus.attach_device(&drive);
    m->set_iec_bus(&bus);
    drive.active = true;
    m->run_frame();
    ASSERT_TRUE(m->warp_mode);
    m->set_auto_warp_enabled(false);
    EXPECT_FALSE(m->warp_mode);
    EXPECT_FALSE(m->auto_warp_engaged);
    m->run_frame();
    EXPECT_FALSE(m->warp_mode);

    m->set_auto_warp_enabled(true);
    m->set_warp_mode(true);
    m->run_frame();
    m->set_auto_warp_enabled(false);
    EXPECT_TRUE(m->warp_mode);
}

}  // namespace
