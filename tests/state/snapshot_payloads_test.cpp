// The chunk payloads: runtime configuration, attached media and where their
// files may come from, drive states, and the ROM check before applying.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/drive/datasette.h"
#include "core/machine/cartridge.h"
#include "core/common/rom_catalog.h"
#include "support/media_images.h"
#include "support/paths.h"
#include "support/tape_builder.h"
#include "tests/state/snapshot_fixture.h"

using namespace snapshot_test;
namespace fs = std::filesystem;

namespace {

void write_file(const std::string& path, const Bytes& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes tap_file() {
    vantrel::test::KernalTapeBuilder tape;
    tape.leader(200).program(0x0801, {1, 2, 3, 4});
    return vantrel::test::tap_file_bytes(vantrel::test::tap_v1_data(tape.pulses));
}

const std::string kCartState = "CARTST10";

Bytes crt_file() { return vantrel::test::crt_image({}, {{vantrel::test::cbm80_rom(0x8009)}}); }

// A "CFG0" payload as the writer lays version 3 out, with the fields a test varies.
struct Config {
    uint16_t version = 3;
    uint8_t stereo = 0;
    uint8_t profile = 5;
    uint8_t ntsc = 0;
    uint8_t port1 = 0, port2 = 4, primary = 1;
    uint8_t supercpu = 0, firmware = 0;
    Bytes extension;  // with its leading byte
};

Bytes config_payload(const Config& c) {
    Bytes b;
    put16(b, c.version);
    b = b + Bytes{0, 0, c.stereo} + Bytes{0, 0, 0x80, 0x3F} + Bytes{1, 0} + Bytes{0} + Bytes{0};
    if (c.version >= 2) b = b + Bytes{c.profile, c.ntsc, c.port1, c.port2, c.primary};
    if (c.version == 3) b = b + Bytes{c.supercpu, 1, 1, c.firmware};
    return b + (c.extension.empty() ? Bytes{0} : c.extension);
}

Bytes media_payload(const std::string& tape, const std::vector<std::pair<uint16_t, std::string>>& drives,
                    const std::string& cartridge = "") {
    Bytes b = {1, 0};
    b = b + Bytes{uint8_t(cartridge.empty() ? 0 : 1)} + str(cartridge) + Bytes{0, 0, 0, 0};
    b = b + Bytes{uint8_t(tape.empty() ? 0 : 1)} + str(tape) + Bytes{0, 0, 0, 0};
    b = b + Bytes{0} + str("");
    put16(b, uint16_t(drives.size()));
    for (const auto& [slot, path] : drives) {
        put16(b, slot);
        b = b + str(path);
    }
    return b;
}

}  // namespace

class SnapshotPayloads : public SnapshotTest {
protected:
    // The fixed block of a fresh machine, to put chunks of a test's own behind.
    Bytes fixed() {
        auto m = make();
        const Bytes state = save(*m);
        return Bytes(state.begin(), state.begin() + kChunksOffset);
    }
};

TEST_F(SnapshotPayloads, ATapeAndItsDatasetteStateComeBack) {
    const std::string tape = documents_.file("Tapes/game.tap");
    write_file(tape, tap_file());
    auto a = make();
    ASSERT_TRUE(a->loader->attach_tap(tape));
    a->datasette->position = 17;
    const Bytes state = save(*a);
    // A later run of the program: only the documents root vouches for the file.
    snapshot_media::forget_opened_files();

    auto b = make();
    ASSERT_EQ(load(*b, state), "");
    EXPECT_TRUE(b->loader->tape_mounted);
    EXPECT_EQ(fs::weakly_canonical(b->loader->tape_path), fs::weakly_canonical(tape));
    EXPECT_EQ(b->datasette->position, 17u);
    EXPECT_EQ(b->datasette->pulses, a->datasette->pulses);

    // A state without a tape takes it out.
    ASSERT_EQ(load(*b, save(*make())), "");
    EXPECT_FALSE(b->loader->tape_mounted);
}

TEST_F(SnapshotPayloads, MediaFromOutsideTheTrustedFoldersAreNotOpened) {
    vantrel::test::TempDir elsewhere;
    const std::string tape = elsewhere.file("game.tap");
    write_file(tape, tap_file());
    auto a = make();
    ASSERT_TRUE(a->loader->attach_tap(tape));
    const Bytes state = save(*a);

    // This process attached the file itself: its own state may open it.
    auto b = make();
    EXPECT_EQ(load(*b, state), "");
    EXPECT_TRUE(b->loader->tape_mounted);

    // A state received from elsewhere naming the same file may not, and the
    // refusal says so rather than calling the file missing.
    snapshot_media::forget_opened_files();
    auto c = make();
    EXPECT_EQ(load(*c, state),
              "media outside the folders a state may name (the data folder and the state's own):\n- datasette tape: " +
                  normalize_path_for_snapshot(tape));
    EXPECT_FALSE(c->loader->tape_mounted);
}

TEST_F(SnapshotPayloads, ACartridgeComesBackAndGoesWithAStateWithoutOne) {
    // Magic Desk: eight-kilobyte banks switched through $DE00.
    vantrel::test::CrtHeader header;
    header.hardware_type = Cartridge::kMagicDesk;
    const std::string crt = documents_.file("Cartridges/game.crt");
    write_file(crt, vantrel::test::crt_image(header, {{Bytes(0x2000, 0xA0), 0}, {Bytes(0x2000, 0xA1), 1}}));
    auto a = make();
    Cartridge cartridge_a;
    a->loader->cartridge = &cartridge_a;
    ASSERT_TRUE(cartridge_a.load(crt));
    cartridge_a.write(0xDE00, 1);
    ASSERT_EQ(cartridge_a.bank, 1);
    const Bytes state = save(*a);
    const Bytes media = chunk_payload(state, "MED0");
    EXPECT_NE(std::search(media.begin(), media.end(), kCartState.begin(), kCartState.end()), media.end());

    auto b = make();
    Cartridge cartridge_b;
    b->loader->cartridge = &cartridge_b;
    ASSERT_EQ(load(*b, state), "");
    EXPECT_TRUE(cartridge_b.loaded);
    EXPECT_EQ(cartridge_b.name, cartridge_a.name);
    EXPECT_EQ(cartridge_b.bank, 1);

    cartridge_b.easyflash.jumper = true;
    auto empty = make();
    ASSERT_EQ(load(*b, save(*empty)), "");
    EXPECT_FALSE(cartridge_b.loaded);
    EXPECT_TRUE(cartridge_b.easyflash.jumper);  // a setting of the port, not of the image
}

TEST_F(SnapshotPayloads, MissingMediaAreListedInOrderAfterTheOthersWereApplied) {
    const std::string crt = documents_.file("game.crt");
    write_file(crt, crt_file());
    auto m = make();
    Cartridge cartridge;
    m->loader->cartridge = &cartridge;
    const Bytes stream = fixed() + chunk("MED0", media_payload("a.tap", {{0, "disk.d64"}}, crt)) + chunk("END0", {});
    EXPECT_EQ(load(*m, stream), "missing required media:\n- datasette tape: a.tap\n- drive[0]: disk.d64");
    EXPECT_TRUE(cartridge.loaded);
}

TEST_F(SnapshotPayloads, AStringTooLongToStoreFailsTheSaveAndKeepsTheOldFile) {
    auto m = make();
    m->loader->tape_mounted = true;
    m->loader->tape_path = std::string(70000, 'a');
    Bytes payload;
    EXPECT_FALSE(build_media_payload(m.get(), payload));
    std::ostringstream out;
    EXPECT_FALSE(write_snapshot_stream(m.get(), out, nullptr));

    const std::string old = slots_.file("keep.csf");
    write_file(old, text_bytes("old state"));
    EXPECT_FALSE(Snapshot::save(m.get(), old, nullptr));
    std::ifstream in(old);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old state");
    EXPECT_EQ(std::distance(fs::directory_iterator(slots_.path()), fs::directory_iterator()), 1);
}

TEST_F(SnapshotPayloads, PathsAreStoredWholeAndFoundBesideTheState) {
    const fs::path cwd = fs::weakly_canonical(fs::current_path());
    EXPECT_EQ(normalize_path_for_snapshot((cwd / "media" / "x.tap").string()), (cwd / "media" / "x.tap").string());
    EXPECT_EQ(normalize_path_for_snapshot("rel/./x.tap"), (cwd / "rel" / "x.tap").string());
    EXPECT_EQ(normalize_path_for_snapshot(""), "");

    // Where the stored path holds nothing, beside the state (the slot folder
    // during a load): a relative path of an older state, an absolute one by
    // its file name.
    write_file(slots_.file("beside.tap"), tap_file());
    EXPECT_EQ(resolve_path_for_snapshot_load("beside.tap"), Snapshot::csf_directory + "beside.tap");
    EXPECT_EQ(resolve_path_for_snapshot_load("/moved/away/beside.tap"), Snapshot::csf_directory + "beside.tap");
    EXPECT_EQ(resolve_path_for_snapshot_load(""), "");
    // A path that resolves outside every trusted place is not used, and the
    // caller learns that the file is there.
    bool outside = false;
    EXPECT_EQ(resolve_path_for_snapshot_load("/etc/passwd", &outside), "");
    EXPECT_TRUE(outside);
    EXPECT_EQ(resolve_path_for_snapshot_load(Snapshot::csf_directory + "../../../etc/passwd"), "");
    EXPECT_EQ(resolve_path_for_snapshot_load("/no/such/file.tap", &outside), "");
    EXPECT_FALSE(outside);
}

TEST_F(SnapshotPayloads, ConfigurationVersionsAndTheProfileByte) {
    auto m = make();
    const Bytes base = fixed();
    m->set_snapshot_control_port_mapping(0, 7);

    // Version 1 without the extension: profile, video standard, ports alone.
    Config v1;
    v1.version = 1;
    v1.stereo = 1;
    ASSERT_EQ(load(*m, base + chunk("CFG0", config_payload(v1)) + chunk("END0", {})), "");
    EXPECT_TRUE(m->stereo_output);
    EXPECT_EQ(m->snapshot_control_port_mapping(0), 7);
    EXPECT_EQ(m->rom_profile, rom_profiles::SoftKernal);

    // Version 1 with the older extension: NTSC, palette and the ports.
    Config v1x = v1;
    v1x.extension = Bytes{1, 0, 1, 0, 3, 0} + str("ignored") + Bytes{0, 9, 9, 9, 4, 9, 9, 9};
    ASSERT_EQ(load(*m, base + chunk("CFG0", config_payload(v1x)) + chunk("END0", {})), "");
    EXPECT_EQ(m->vic->standard, Vic::NTSC);
    EXPECT_EQ(m->vic->palette_type, 3);
    EXPECT_EQ(m->snapshot_control_port_mapping(1), 4);
    EXPECT_EQ(m->snapshot_primary_joystick_port, 1);

    // A profile byte of 9 stands for the stock profile, whose ROMs are missing.
    Config nine;
    nine.profile = 9;
    nine.port1 = 5;
    bool confirmation = false;
    EXPECT_EQ(load(*m, base + chunk("CFG0", config_payload(nine)) + chunk("END0", {}), false, &confirmation),
              "Snapshot requires unavailable ROMs:\n- C64 ROM profile stock\n\nLoad anyway with the current ROMs?");
    EXPECT_TRUE(confirmation);
    EXPECT_EQ(m->snapshot_control_port_mapping(0), 0);  // nothing of the chunks applied
    // Allowed: the current ROMs stay, the rest applies.
    ASSERT_EQ(load(*m, base + chunk("CFG0", config_payload(nine)) + chunk("END0", {}), true), "");
    EXPECT_EQ(m->rom_profile, rom_profiles::SoftKernal);
    EXPECT_EQ(m->snapshot_control_port_mapping(0), 5);
    EXPECT_EQ(m->vic->standard, Vic::PAL);
}

TEST_F(SnapshotPayloads, TheRomCheckWarnsOnlyForWhatIsMissing) {
    auto m = make();
    std::vector<std::string> warnings;
    Config own;
    own.profile = 5;
    ASSERT_TRUE(collect_config_rom_fallback_warnings(m.get(), config_payload(own), &warnings));
    // The machine's own profile never warns, whether or not its ROMs remain.
    m->rom_profile = rom_profiles::StockKernal;
    m->memory->rom_profile = rom_profiles::StockKernal;
    Config stock;
    stock.profile = 0;
    ASSERT_TRUE(collect_config_rom_fallback_warnings(m.get(), config_payload(stock), &warnings));
    EXPECT_TRUE(warnings.empty());

    Config on_without_firmware;
    on_without_firmware.supercpu = 1;
    ASSERT_TRUE(collect_config_rom_fallback_warnings(m.get(), config_payload(on_without_firmware), &warnings));
    EXPECT_TRUE(warnings.empty());
    Config firmware = on_without_firmware;
    firmware.firmware = 1;
    firmware.profile = 1;
    ASSERT_TRUE(collect_config_rom_fallback_warnings(m.get(), config_payload(firmware), &warnings));
    EXPECT_EQ(warnings, (std::vector<std::string>{"C64 ROM profile openrom", "SuperCPU firmware"}));
    EXPECT_EQ(rom_fallback_confirmation_message(warnings),
              "Snapshot requires unavailable ROMs:\n- C64 ROM profile openrom\n- SuperCPU firmware\n\n"
              "Load anyway with the current ROMs?");

    Config v4;
    v4.version = 4;
    EXPECT_FALSE(collect_config_rom_fallback_warnings(m.get(), config_payload(v4), &warnings));
}

TEST_F(SnapshotPayloads, DriveRomTokens) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"1541", "1541"},   {"1571", "1571"},   {"1581", "1581"},
        {"1541ii", "1541-II"}, {"jiffy1541", "JiffyDOS 1541"}, {"dolphin1541", "DolphinDOS 1541"},
        {"dolphin1571", "DolphinDOS 1571"}, {"JIFFY1541", "JIFFY1541"}, {"sd2iec", "sd2iec"},
    };
    for (const auto& [token, display] : names) {
        EXPECT_EQ(snapshot_drive_rom_display_name(token), display);
        // No drive ROM in the (empty) ROM folders.
        EXPECT_EQ(snapshot_drive_rom_path_for_token(token), "") << token;
    }
    // ROMs kept under their plain names are found as the drive finds them.
    vantrel::test::write_file(roms_.file("1541-II.bin"), std::vector<uint8_t>(16384, 0xEA));
    vantrel::test::write_file(roms_.file("drive/1581.bin"), std::vector<uint8_t>(32768, 0xEA));
    rom_profiles::invalidate_rom_profile_assets_available_mask_cache();
    const std::string rom1541 = std::filesystem::absolute(roms_.file("1541-II.bin")).lexically_normal().string();
    EXPECT_EQ(snapshot_drive_rom_path_for_token("1541ii"), rom1541);
    EXPECT_EQ(snapshot_drive_rom_path_for_token("1541"), rom1541);
    EXPECT_EQ(snapshot_drive_rom_path_for_token("1581"),
              std::filesystem::absolute(roms_.file("drive/1581.bin")).lexically_normal().string());
    EXPECT_EQ(snapshot_drive_rom_path_for_token("1571"), "");
}

TEST_F(SnapshotPayloads, DrivePayloads) {
    auto m = make();
    std::string error;
    EXPECT_TRUE(apply_drive_payload(m.get(), {1, 0, 0, 0}, false, &error));
    EXPECT_FALSE(apply_drive_payload(m.get(), {2, 0, 0, 0}, false, &error));
    EXPECT_EQ(error, "unsupported drive snapshot payload version");
    EXPECT_FALSE(apply_drive_payload(m.get(), {1, 0, 1, 0, 0, 0, 9, 0, 0, 0}, false, &error));
    EXPECT_EQ(error, "corrupt drive snapshot payload");
    // Entries for slots that hold no drive are passed over, in the ROM check too.
    const Bytes entry = Bytes{1, 0, 1, 0, 0, 0, 12, 0, 0, 0} + text_bytes("DRV15XX1") + Bytes{2, 0} + str("");
    std::vector<std::string> warnings;
    EXPECT_TRUE(collect_drive_rom_fallback_warnings(m.get(), entry, &warnings));
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(apply_drive_payload(m.get(), entry, false, &error));
}
