// PSID and RSID tunes, played on the machine as the SID player plays them:
// the header read, the tune copied into memory with its driver, init run
// (cut off after half a million cycles) and a frame of play. The first
// byte's low three bits pick the song, bit 3 the PAL/NTSC hint's use.
#include "core/loader/sid_player.h"
#include "core/machine/c64.h"
#include "fuzz/fuzz_support.h"
#include "support/sid_file.h"

namespace {

using namespace vantrel::fuzz;
using namespace vantrel::test;

bool run(const uint8_t* data, size_t size) {
    const Selected in = select_first_byte(data, size);
    const std::string path = Scratch::instance().input("tune.sid", in.data, in.size);
    FuzzMachine& machine = FuzzMachine::for_input();
    C64& c64 = machine.machine();
    std::string error;
    if (!c64.sid_player->load_and_init(&c64, path, in.selector & 7, error, std::nullopt, (in.selector & 8) != 0)) {
        return false;
    }
    c64.sid_player->play_song(c64.sid_player->current_song + 1);
    c64.run_frame();
    return true;
}

// INC $D020; RTS at $1000 (init) and $1004 (play).
const std::vector<uint8_t> kRoutines = {0xEE, 0x20, 0xD0, 0x60, 0xEE, 0x21, 0xD0, 0x60};

std::vector<Seed> seeds() {
    SidFileSpec psid;
    psid.name = "FUZZ";
    psid.songs = 3;
    psid.play_address = 0x1004;
    psid.data = kRoutines;

    SidFileSpec embedded = psid;  // the load address in the first two data bytes
    embedded.load_address = 0;
    embedded.data.insert(embedded.data.begin(), {0x00, 0x10});
    SidFileSpec cia = psid;
    cia.speed = 0xFFFFFFFF;
    cia.flags = 2 << 2;  // NTSC
    SidFileSpec rsid = psid;
    rsid.magic = "RSID";
    rsid.play_address = 0;
    rsid.flags = 1;
    SidFileSpec three_sids = psid;
    three_sids.version = 4;
    three_sids.sid2 = 0x42;
    three_sids.sid3 = 0xE0;
    three_sids.sid4 = 0x43;  // odd: no SID
    SidFileSpec version1 = psid;
    version1.version = 1;
    version1.data_offset = 0x76;
    SidFileSpec under_io = psid;  // a tune over the chips and the KERNAL
    under_io.load_address = 0xCFF8;
    under_io.init_address = 0xCFF8;
    under_io.play_address = 0xCFFC;
    under_io.data.resize(0x3008, 0x60);
    SidFileSpec endless = psid;  // init never returns
    endless.data[0] = 0x4C;
    endless.data[1] = 0x00;
    endless.data[2] = 0x10;

    SidFileSpec bad_magic = psid;
    bad_magic.magic = "MUS!";
    SidFileSpec no_payload = embedded;
    no_payload.data = {0x00, 0x10};
    SidFileSpec cut = psid;
    cut.data_offset = 117;
    cut.data.clear();

    return {
        {"psid", with_selector(0, sid_file_bytes(psid))},
        {"psid-song-past-the-last", with_selector(5, sid_file_bytes(psid))},
        {"embedded-load-address", with_selector(1, sid_file_bytes(embedded))},
        {"cia-ntsc", with_selector(8, sid_file_bytes(cia))},
        {"rsid", with_selector(0, sid_file_bytes(rsid))},
        {"three-sids", with_selector(2, sid_file_bytes(three_sids))},
        {"version-1", with_selector(0, sid_file_bytes(version1))},
        {"under-the-chips", with_selector(0, sid_file_bytes(under_io))},
        {"endless-init", with_selector(0, sid_file_bytes(endless))},
        {"not-a-tune", with_selector(0, sid_file_bytes(bad_magic)), false},
        {"no-payload", with_selector(0, sid_file_bytes(no_payload)), false},
        {"header-cut-short", with_selector(0, sid_file_bytes(cut)), false},
    };
}

}  // namespace

VANTREL_FUZZ_TARGET(sid_tune, run, seeds);
