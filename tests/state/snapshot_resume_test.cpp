// A saved state resumes exactly: a machine loaded from it shows, frame for
// frame, what the machine that never saved shows; and loads that are refused
// leave a running machine as if they had never been tried.
#include <algorithm>

#include "core/loader/loader.h"
#include "core/machine/cartridge.h"
#include "core/softkernal/soft_runtime_state.h"
#include "support/media_images.h"
#include "support/paths.h"
#include "tests/state/snapshot_fixture.h"

using namespace snapshot_test;

namespace {

// A machine with the cartridge it was built with (which outlives it).
struct Counting {
    std::unique_ptr<Cartridge> cartridge = std::make_unique<Cartridge>();
    std::unique_ptr<C64> machine;
};

class SnapshotResume : public SnapshotTest {
protected:
    static constexpr int kFirstSave = 200;
    static constexpr int kLastSave = 260;
    static constexpr int kLastFrame = 275;

    enum class Program { Prg, Cartridge };

    // A machine running resume_counter from its first instruction: from RAM,
    // or from an Ultimax cartridge that starts it at power-on.
    Counting make_counting(Program program) {
        Counting c;
        if (program == Program::Cartridge) {
            if (crt_.empty()) {
                vantrel::test::CrtHeader header;
                header.exrom = 1;
                header.game = 0;
                crt_ = documents_.file("counter.crt");
                const std::vector<uint8_t> rom = vantrel::test::asm_program("cart_resume_counter");
                vantrel::test::write_file(crt_, vantrel::test::crt_image(header, {{rom, 0, 0xE000}}));
            }
            EXPECT_TRUE(c.cartridge->load(crt_));
        }
        C64::Options o;
        o.cartridge = c.cartridge.get();
        c.machine = make(o);
        if (program == Program::Prg) {
            const std::vector<uint8_t> prog = vantrel::test::asm_program("resume_counter");
            std::copy(prog.begin(), prog.end(), c.machine->memory->ram() + 0x0800);
            c.machine->cpu->PC = 0x0800;
        }
        return c;
    }

    // The pictures of frames 1 to kLastFrame of a run that never saves.
    std::vector<uint64_t> unbroken_pictures(Program program) {
        Counting c = make_counting(program);
        std::vector<uint64_t> pictures(kLastFrame + 1, 0);
        for (int f = 1; f <= kLastFrame; ++f) {
            c.machine->run_frame();
            pictures[size_t(f)] = picture_hash(*c.machine);
        }
        return pictures;
    }

    std::string crt_;
};

}  // namespace

// Saved after every frame from 200 to 260, whatever cycle of an instruction
// the frame ended on, each state loaded into a fresh machine gives the same
// pictures as the run that never saved, up to frame 275; so does the run
// that saved. The fresh machine knows no file of the saving one, as in a new
// process: the cartridge comes back from the documents folder.
TEST_F(SnapshotResume, AStateSavedAfterAnyFrameResumesLikeTheUnbrokenRun) {
    for (Program program : {Program::Prg, Program::Cartridge}) {
        SCOPED_TRACE(program == Program::Prg ? "program in RAM" : "program in a cartridge");
        const std::vector<uint64_t> expected = unbroken_pictures(program);
        ASSERT_NE(expected[kFirstSave], expected[kFirstSave + 1]) << "the counter runs";
        Counting saving = make_counting(program);
        for (int f = 1; f < kFirstSave; ++f) saving.machine->run_frame();
        for (int f = kFirstSave; f <= kLastSave; ++f) {
            saving.machine->run_frame();
            ASSERT_EQ(picture_hash(*saving.machine), expected[size_t(f)]) << "the saving run at frame " << f;
            const Bytes state = save(*saving.machine);

            snapshot_media::forget_opened_files();
            Counting resumed;
            C64::Options o;
            o.cartridge = resumed.cartridge.get();
            resumed.machine = make(o);
            ASSERT_EQ(load(*resumed.machine, state), "") << "saved after frame " << f;
            for (int g = f + 1; g <= kLastFrame; ++g) {
                resumed.machine->run_frame();
                ASSERT_EQ(picture_hash(*resumed.machine), expected[size_t(g)])
                    << "saved after frame " << f << ", frame " << g;
            }
        }
    }
}

// Thirty state files that are refused after the fixed block was applied,
// one after each frame: the machine is put back each time and runs on as the
// undisturbed one does, and a state saved after a refusal is the one saved
// before it.
TEST_F(SnapshotResume, RefusedLoadsLeaveTheRunningMachineUndisturbed) {
    const std::vector<uint64_t> expected = unbroken_pictures(Program::Prg);
    Counting counting = make_counting(Program::Prg);
    C64* m = counting.machine.get();
    for (int f = 1; f < kFirstSave; ++f) m->run_frame();

    Bytes cut = save(*make());
    cut.resize(kChunksOffset + 10);
    const std::string path = slots_.file("cut.csf");
    vantrel::test::write_file(path, cut);
    for (int f = kFirstSave; f < kFirstSave + 30; ++f) {
        m->run_frame();
        const Bytes before = save(*m);
        ASSERT_FALSE(Snapshot::load(m, path, false));
        ASSERT_EQ(save(*m), before) << "after the refusal at frame " << f;
        ASSERT_EQ(picture_hash(*m), expected[size_t(f)]) << "frame " << f;
    }
    for (int f = kFirstSave + 30; f <= kLastFrame; ++f) {
        m->run_frame();
        ASSERT_EQ(picture_hash(*m), expected[size_t(f)]) << "frame " << f;
    }
}

// Programs running on the built-in KERNAL, saved after each of 24 frames
// and resumed in a fresh machine: every later picture and screen text equal
// the unbroken run's. The statements' cost, the CIA's interrupt output, the
// jiffy clock's phase, the cursor's blink and the frames on which the
// rewind history runs the machine on to an instruction boundary all carry
// over; the window holds frames where the blinking cursor changes.
TEST_F(SnapshotResume, ARunningBasicProgramResumesLikeTheUnbrokenRun) {
    // At $C000: SEI, the IRQ vector to $C012, CLI, then INC $0401 in a
    // loop; the handler does INC $0400, INC $D020 and leaves through $EA31.
    // The loop's count on the screen shows a single cycle's difference.
    const std::vector<uint8_t> irq_program = {0x78, 0xA9, 0x12, 0x8D, 0x14, 0x03, 0xA9, 0xC0, 0x8D,
                                              0x15, 0x03, 0x58, 0xEE, 0x01, 0x04, 0x4C, 0x0C, 0xC0,
                                              0xEE, 0x00, 0x04, 0xEE, 0x20, 0xD0, 0x4C, 0x31, 0xEA};
    struct Case {
        const char* name;
        const char* typed;
        const std::vector<uint8_t>* code;  // put at $C000 first
    };
    const Case cases[] = {
        // The cursor blinks only while keys are awaited: here at INPUT.
        {"a filled row and a blinking cursor", "10 FOR I=1024 TO 1143:POKE I,160:NEXT\n20 INPUT A$\nRUN\n", nullptr},
        {"a counter printed at the top", "10 I=I+1:PRINTCHR$(19);I:GOTO10\nRUN\n", nullptr},
        // Each PRINT leaves the cursor at column 40, wrapping with the next;
        // the rows differ, so the picture scrolls on once the screen is full.
        {"whole rows printed", "10 I=I+1:PRINTCHR$(65+(IAND7))\"BCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ\";:GOTO10\nRUN\n",
         nullptr},
        {"machine code with its own interrupt routine", "SYS49152\n", &irq_program},
    };
    constexpr int kStart = 120;
    constexpr int kSaves = 24;
    constexpr int kEnd = kStart + kSaves + 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto start = [&] {
            auto m = make();
            if (c.code) std::copy(c.code->begin(), c.code->end(), m->memory->ram() + 0xC000);
            m->loader->queue_basic_command(c.typed);
            return m;
        };
        std::vector<uint64_t> pictures(kEnd + 1);
        std::vector<std::string> texts(kEnd + 1);
        {
            auto unbroken = start();
            for (int f = 1; f <= kEnd; ++f) {
                unbroken->run_frame();
                pictures[size_t(f)] = picture_hash(*unbroken);
                texts[size_t(f)] = unbroken->get_screen_text();
            }
        }
        int changes = 0;
        for (int f = kStart + 1; f <= kStart + kSaves; ++f) changes += pictures[size_t(f)] != pictures[size_t(f - 1)];
        ASSERT_GE(changes, 1) << "the picture changes inside the window";

        auto saving = start();
        for (int f = 1; f < kStart; ++f) saving->run_frame();
        for (int f = kStart; f < kStart + kSaves; ++f) {
            saving->run_frame();
            const Bytes state = save(*saving);
            auto resumed = make();
            ASSERT_EQ(load(*resumed, state), "") << "saved after frame " << f;
            if (!c.code) {
                ASSERT_TRUE(runtime_state(*resumed->memory).program_running);
            }
            for (int g = f + 1; g <= kEnd; ++g) {
                resumed->run_frame();
                ASSERT_EQ(picture_hash(*resumed), pictures[size_t(g)]) << "saved after frame " << f << ", frame " << g;
                ASSERT_EQ(resumed->get_screen_text(), texts[size_t(g)]) << "saved after frame " << f << ", frame " << g;
            }
        }
        for (int f = kStart + kSaves; f <= kEnd; ++f) {
            saving->run_frame();
            ASSERT_EQ(picture_hash(*saving), pictures[size_t(f)]) << "the saving run at frame " << f;
        }
    }
}
