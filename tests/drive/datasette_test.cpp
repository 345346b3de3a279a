#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/chips/cia.h"
#include "core/drive/tape_sound.h"
#include "core/drive/datasette.h"

namespace {

constexpr uint8_t kDdr = 0x2F;
constexpr uint8_t kMotorOn = 0x07;   // motor line low, write line low
constexpr uint8_t kMotorOff = 0x27;  // motor line high
constexpr uint8_t kIcrFlag = 0x10;
constexpr uint32_t kSpin = Datasette::kSpinCycles;

struct DatasetteTest : ::testing::Test {
    Cia1 cia;
    vantrel::TapeSoundCore sound;
    Datasette deck;
    uint64_t now = 0;

    void SetUp() override {
        deck.flag.cia = &cia;
        deck.tape_sound = &sound;
    }

    void motor(bool on) { deck.on_cpu_port_change(kDdr, on ? kMotorOn : kMotorOff); }

    // Runs cycles one at a time; the cycle numbers (counted from the
    // fixture's start, first cycle 1) in which a FLAG edge reached CIA 1.
    std::vector<uint64_t> run(uint64_t cycles) {
        std::vector<uint64_t> edges;
        for (uint64_t i = 0; i < cycles; ++i) {
            deck.tick(1);
            ++now;
            if (cia.read_register(0x0D) & kIcrFlag) edges.push_back(now);
        }
        return edges;
    }

    // Motor on with no tape until it is at speed.
    void bring_to_speed() {
        motor(true);
        run(kSpin);
        ASSERT_TRUE(deck.motor_at_speed);
    }
};

using Edges = std::vector<uint64_t>;

TEST_F(DatasetteTest, MountedWithTheMotorOffTheFirstEdgeEndsTheSpinUp) {
    deck.mount_tap({100, 50, 0, 1});
    motor(true);
    // Length 0 plays as 1: each pulse ends on the L-th moving cycle after it
    // became current.
    EXPECT_EQ(run(kSpin + 200), (Edges{kSpin, kSpin + 100, kSpin + 150, kSpin + 151, kSpin + 152}));
    EXPECT_EQ(deck.pulses_played, 5u);
    // The end of the tape: transport off, nothing more plays.
    EXPECT_FALSE(deck.transport_on);
    EXPECT_EQ(deck.remaining, 0u);
    EXPECT_EQ(deck.position, 4u);
    EXPECT_TRUE(deck.motor_at_speed);
    EXPECT_TRUE(run(1000).empty());
    // REWIND alone does not play it again, even with PLAY held.
    deck.rewind();
    deck.play();
    EXPECT_EQ(deck.position, 0u);
    EXPECT_EQ(deck.remaining, 100u);
    EXPECT_TRUE(run(1000).empty());
}

TEST_F(DatasetteTest, MountedWhileTheMotorRunsTheFirstEdgeComesAfterTheFirstLength) {
    bring_to_speed();
    deck.mount_tap({100, 40, 1000});
    EXPECT_EQ(run(200), (Edges{kSpin + 100, kSpin + 140}));
    EXPECT_EQ(deck.since_last_pulse, 61u);  // the edge's own cycle counts
}

TEST_F(DatasetteTest, MotorSpinUpAndSpinDown) {
    deck.mount_tap(std::vector<uint32_t>(1000, 100));
    bring_to_speed();
    run(50);  // 50 cycles into the first pulse

    // Off for less than a spin-down and on again: still at speed, no new
    // spin-up and no extra edge; the tape kept moving while it ran down.
    motor(false);
    EXPECT_EQ(deck.spin_down_left, kSpin);
    EXPECT_EQ(run(1000).size(), 10u);
    motor(true);
    EXPECT_EQ(deck.spin_down_left, 0u);
    EXPECT_EQ(deck.spin_up_left, 0u);
    const Edges next{now + 50};
    EXPECT_EQ(run(100), next);

    // A full spin-down stops the tape; the cycle it ends in does not move it.
    motor(false);
    const uint64_t counter = deck.tape_counter;
    run(kSpin);
    EXPECT_FALSE(deck.motor_at_speed);
    EXPECT_EQ(deck.tape_counter, counter + kSpin - 1);
    EXPECT_TRUE(run(1000).empty());
    EXPECT_EQ(deck.since_last_pulse, Datasette::kIdle);

    // On, then off before the spin-up ends: it never reaches speed and stops
    // at once, without a spin-down.
    motor(true);
    run(kSpin - 1);
    motor(false);
    EXPECT_FALSE(deck.motor_at_speed);
    EXPECT_EQ(deck.spin_up_left, 0u);
    EXPECT_EQ(deck.spin_down_left, 0u);
    motor(true);
    EXPECT_EQ(deck.spin_up_left, kSpin);
}

// A deck at rest is left unticked by the master clock's fast loops, so a
// tick must change nothing there: the state block and the FLAG line stay as
// they are. The motor running with no tape in is at rest; PLAY held with the
// keys honoured is not (the counter turns). A tape put in and PLAY signal
// the loop that left the deck alone.
TEST_F(DatasetteTest, AtRestATickChangesNothing) {
    auto expect_rest = [&](bool rest, const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(deck.at_rest(), rest);
        if (!rest) return;
        std::ostringstream before, after;
        deck.save_state(before);
        EXPECT_TRUE(run(1).empty());
        deck.save_state(after);
        EXPECT_EQ(before.str(), after.str());
    };
    expect_rest(true, "new");
    motor(true);
    expect_rest(false, "spinning up");
    run(kSpin);
    expect_rest(true, "at speed without a tape");
    deck.keys_honoured = true;
    deck.play_key = true;
    expect_rest(false, "PLAY held, keys honoured");
    deck.play_key = false;
    motor(false);
    expect_rest(false, "spinning down");
    run(kSpin);
    expect_rest(true, "stopped");
    uint8_t woken = 0;
    deck.wake_signal = &woken;
    deck.mount_tap({500, 500});
    EXPECT_EQ(woken, Datasette::kWoken) << "a tape put in";
    expect_rest(true, "stopped with a tape in");
    motor(true);
    run(kSpin);
    expect_rest(false, "a tape at speed");
    woken = 0;
    deck.play();
    EXPECT_EQ(woken, Datasette::kWoken) << "PLAY";
}

TEST_F(DatasetteTest, KeysHonouredDecideWhetherTheTapeMoves) {
    bring_to_speed();
    struct Case {
        bool keys_honoured, play, record, moves;
    };
    const Case cases[] = {{false, false, false, true},
                          {true, false, false, false},
                          {true, true, false, true},
                          {true, false, true, true}};
    for (const Case& c : cases) {
        deck.mount_tap({10, 10, 10});
        deck.keys_honoured = c.keys_honoured;
        deck.play_key = c.play;
        deck.record_key = c.record;
        EXPECT_EQ(deck.transport_running(), c.moves);
        EXPECT_EQ(deck.sense_key_down(), c.moves);
        EXPECT_EQ(run(100).size(), c.moves ? 3u : 0u);
        EXPECT_EQ(deck.tape_counter, c.moves ? 100u : 0u);
    }
    deck.stop();
    EXPECT_FALSE(deck.transport_on || deck.motor_at_speed || deck.play_key);
    EXPECT_EQ(sound.click_volume, 80);
    EXPECT_EQ(sound.hum_target, 0.0f);
}

TEST_F(DatasetteTest, RecordingAppendsTheCyclesBetweenRisingEdgesOfTheWriteLine) {
    deck.mount_blank_tape();
    deck.record_key = true;
    bring_to_speed();  // with the write line driven low
    auto write = [&](bool high) { deck.on_cpu_port_change(kDdr, high ? 0x0F : 0x07); };
    run(300);
    write(true);
    run(120);
    write(false);
    run(80);
    write(true);
    // The counter started when the motor reached speed (the cycle it did so
    // does not count).
    EXPECT_EQ(deck.pulses, (std::vector<uint32_t>{300, 200}));
    // An input write line forgets the level: the next rise needs a low first.
    deck.on_cpu_port_change(0x27, 0x07);
    EXPECT_EQ(deck.last_write_level, Datasette::kWriteLineUndriven);
    deck.on_cpu_port_change(kDdr, 0x0F);
    EXPECT_EQ(deck.pulses.size(), 2u);
}

TEST_F(DatasetteTest, LoopbackPlugTurnsSenseFallsIntoFlagEdges) {
    deck.loopback = true;
    deck.on_cpu_port_change(0x3F, 0x17);  // sense an output, high
    EXPECT_EQ(cia.read_register(0x0D) & kIcrFlag, 0);
    deck.on_cpu_port_change(0x3F, 0x07);  // and low: one edge
    EXPECT_EQ(cia.read_register(0x0D) & kIcrFlag, kIcrFlag);
    deck.on_cpu_port_change(0x3F, 0x07);
    EXPECT_EQ(cia.read_register(0x0D) & kIcrFlag, 0);
}

TEST_F(DatasetteTest, MountEjectAndTheTransportRequests) {
    deck.mount_tap({5, 6, 7});
    EXPECT_TRUE(deck.tape_loaded && deck.transport_on);
    EXPECT_EQ(deck.remaining, 5u);
    EXPECT_EQ(sound.click_volume, 60);
    deck.fast_forward();
    EXPECT_FALSE(deck.transport_on);
    EXPECT_EQ(deck.position, 3u);
    EXPECT_EQ(deck.tape_counter, 18u);
    deck.play();
    EXPECT_TRUE(deck.is_playing());
    EXPECT_EQ(sound.click_volume, 65);

    deck.mount_tap({});  // an empty list is no tape
    EXPECT_FALSE(deck.tape_loaded);
    EXPECT_FALSE(deck.drives_sense_line());

    deck.mount_blank_tape();
    EXPECT_TRUE(deck.tape_loaded && deck.blank && deck.writable && deck.drives_sense_line());

    deck.keys_honoured = true;
    deck.loopback = true;
    deck.eject();
    EXPECT_FALSE(deck.tape_loaded || deck.transport_on || deck.keys_honoured || deck.blank);
    EXPECT_TRUE(deck.loopback);  // the plug stays
    EXPECT_EQ(sound.click_volume, 75);
}

// The latch sounds when a tape comes out, not when an empty deck is
// "ejected" by a reset or a start.
TEST_F(DatasetteTest, OnlyTakingATapeOutSoundsTheLatch) {
    deck.eject();
    EXPECT_TRUE(sound.click_silent());
    deck.mount_tap({5, 6});
    std::vector<float> out(vantrel::wave_tape_latch.size() + 1);
    sound.read_samples(out.data(), out.size(), 44100);
    ASSERT_TRUE(sound.click_silent());
    deck.eject();
    EXPECT_EQ(sound.click_sample, vantrel::wave_tape_latch.data());
    EXPECT_EQ(sound.click_volume, 75);
    sound.read_samples(out.data(), out.size(), 44100);
    deck.eject();
    EXPECT_TRUE(sound.click_silent());
}

// ---------------------------------------------------------------------------
// State block

std::string saved(const Datasette& d) {
    std::ostringstream out;
    EXPECT_TRUE(d.save_state(out));
    return out.str();
}

bool restore(Datasette& d, const std::string& bytes) {
    std::istringstream in(bytes);
    return d.load_state(in);
}

// A block of an older version, written field by field.
struct OldBlock {
    std::string bytes;
    OldBlock& u8(uint8_t v) {
        bytes.push_back(char(v));
        return *this;
    }
    OldBlock& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) u8(uint8_t(v >> (8 * i)));
        return *this;
    }
    OldBlock& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
};

TEST_F(DatasetteTest, StateRoundTripAndSize) {
    EXPECT_EQ(saved(deck).size(), Datasette::kEmptyStateSize);
    deck.mount_tap({300, 200, 100});
    EXPECT_EQ(saved(deck).size(), Datasette::kEmptyStateSize + 12);

    // Saved mid-tape and restored into a second datasette, both go on alike.
    bring_to_speed();
    run(250);
    const std::string block = saved(deck);
    Cia1 other_cia;
    Datasette other;
    other.flag.cia = &other_cia;
    ASSERT_TRUE(restore(other, block));
    EXPECT_EQ(saved(other), block);
    std::vector<uint64_t> other_edges;
    for (uint64_t i = 1; i <= 600; ++i) {
        other.tick(1);
        if (other_cia.read_register(0x0D) & kIcrFlag) other_edges.push_back(now + i);
    }
    EXPECT_EQ(run(600), other_edges);
    EXPECT_EQ(saved(other), saved(deck));
}

TEST_F(DatasetteTest, OlderStateVersionsLoad) {
    const std::string magic = "DSTTST10";
    // Version 1: no motor-request byte and no spin counters.
    OldBlock v1{magic};
    v1.u8(1).u8(1).u8(1).u8(1).u8(1).u8(1).u8(0);  // transport, loaded, at speed, PLAY, keys, loopback
    v1.u64(2).u64(777).u32(5).u64(1).u32(9).u32(2).u32(40).u32(50);
    ASSERT_TRUE(restore(deck, v1.bytes));
    EXPECT_TRUE(deck.motor_requested);  // follows the motor
    EXPECT_EQ(deck.spin_up_left, 0u);
    EXPECT_EQ(deck.spin_down_left, 0u);
    EXPECT_EQ(deck.tape_counter, 777u);
    EXPECT_EQ(deck.since_last_pulse, 5u);
    EXPECT_EQ(deck.position, 1u);
    EXPECT_EQ(deck.remaining, 9u);
    EXPECT_EQ(deck.pulses, (std::vector<uint32_t>{40, 50}));

    // Version 2: spin-down only, in the place of the pair.
    OldBlock v2{magic};
    v2.u8(2).u8(1).u8(1).u8(1).u8(0).u8(1).u8(0).u8(0);
    v2.u64(0).u64(0).u32(1234).u32(Datasette::kIdle).u64(0).u32(7).u32(1).u32(7);
    ASSERT_TRUE(restore(deck, v2.bytes));
    EXPECT_FALSE(deck.motor_requested);
    EXPECT_EQ(deck.spin_down_left, 1234u);
    EXPECT_EQ(deck.spin_up_left, 0u);
    EXPECT_EQ(deck.remaining, 7u);

    // Version 3: both spin counters, no record fields.
    deck.writable = deck.blank = deck.record_key = true;
    OldBlock v3{magic};
    v3.u8(3).u8(1).u8(1).u8(0).u8(1).u8(0).u8(0).u8(0);
    v3.u64(0).u64(0).u32(4000).u32(0).u32(Datasette::kIdle).u64(0).u32(3).u32(1).u32(3);
    ASSERT_TRUE(restore(deck, v3.bytes));
    EXPECT_EQ(deck.spin_up_left, 4000u);
    EXPECT_FALSE(deck.writable || deck.blank || deck.record_key);
    EXPECT_EQ(deck.last_write_level, Datasette::kWriteLineUndriven);
}

TEST_F(DatasetteTest, BadStatesAreRefusedAndChangeNothing) {
    deck.mount_tap({11, 22, 33});
    const std::string good = saved(deck);
    auto with = [&](size_t offset, const std::string& replacement) {
        std::string b = good;
        b.replace(offset, replacement.size(), replacement);
        return b;
    };
    const std::string huge_count = with(67, std::string("\xFF\xFF\xFF\x7F", 4));
    const std::vector<std::string> bad = {
        with(8, std::string(1, '\0')),                 // version 0
        with(8, std::string(1, '\5')),                 // version 5
        with(0, "DSTTST11"),                           // magic
        with(44, std::string("\x04\0\0\0\0\0\0\0", 8)),  // position beyond the 3 pulses
        huge_count,                                    // more pulses than bytes left
        good.substr(0, good.size() - 1),               // cut short
    };
    Datasette other;
    other.mount_tap({1, 2});
    const std::string before = saved(other);
    for (const std::string& b : bad) {
        EXPECT_FALSE(restore(other, b));
        EXPECT_EQ(saved(other), before);
    }
    // Position at the end of the list is a tape run to its end.
    EXPECT_TRUE(restore(other, with(44, std::string("\x03\0\0\0\0\0\0\0", 8))));

    // A stream that cannot tell its length is read in steps, and still refused.
    struct OneWay : std::streambuf {
        explicit OneWay(std::string s) : data(std::move(s)) { setg(data.data(), data.data(), data.data() + data.size()); }
        pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return pos_type(-1); }
        std::string data;
    } buffer(huge_count);
    std::istream one_way(&buffer);
    EXPECT_FALSE(other.load_state(one_way));
}

}  // namespace
