// The SID set: one to four SIDs kept in step with the audio mix, the memory
// map's SID table and the processor; and the host's audio pull.
#include <algorithm>
#include <cmath>

#include "core/chips/sid_new.h"
#include "core/cpu/cpu.h"
#include "core/machine/c64.h"
#include "core/machine/master_clock.h"
#include "core/machine/memory.h"
#include "core/state/time_travel.h"

namespace {

// Registers are read and written through this base for every slot, so kept registers always use
// offsets 0 to 24 of each chip.
constexpr uint16_t kSidFirstRegister = 0xD400;
constexpr int kKeptRegisters = 25;  // $D400-$D418: what a program writes

}  // namespace

double C64::sid_clock_hz() const {
    // The standard picks the clock, which both make_sid and the elapsed-seconds count depend on.
    return vic && vic->standard == Vic::NTSC ? kNtscClockHz : kPalClockHz;
}

std::unique_ptr<Sid> C64::make_sid(Sid::ChipModel model) const {
    // A SID built here keeps the clock rate it was built with, so a change of standard needs a
    // rebuild.
    return std::make_unique<SidNew>(sid_clock_hz(), kSampleRateHz, model);
}

// The audio mix's SID references and SID 1's per-voice output, which lets the
// mix pan SID 1's voices when it is alone in a stereo mix; then the sink.
void C64::refresh_sid_wiring(bool reconnect_output) {
    // audio.sids mirrors the slots one to one, including empty ones.
    for (size_t i = 0; i < sid_slots.size(); ++i) audio.sids[i] = sid_slots[i].get();
    const bool extras = sid_slots[1] || sid_slots[2] || sid_slots[3];
    // Per-voice output is on only for SID 1, only in stereo, and only with no extra SID. Stereo
    // with a SID 2 present turns it off everywhere.
    if (sid_slots[0]) sid_slots[0]->set_per_voice_output_enabled(stereo_output && !extras);
    for (size_t i = 1; i < sid_slots.size(); ++i) {
        if (sid_slots[i]) sid_slots[i]->set_per_voice_output_enabled(false);
    }
    if (reconnect_output && audio_output) set_audio_output(audio_output);
}

void C64::disable_sid(int slot) {
    // Slots 1 to 3 map to index slot-1 of extra_sids and sid_base_addresses.
    auto& sid = sid_slots[size_t(slot)];
    if (!sid) return;
    if (memory) memory->extra_sids[size_t(slot - 1)] = {};
    sid.reset();
    sid_base_addresses[size_t(slot - 1)] = 0;
    refresh_sid_wiring(true);
}

void C64::enable_sid(int slot, uint16_t base, Sid::ChipModel model) {
    // Each SID decodes 32 addresses.
    if (base & 0x1F) return;
    // Any chip already in the slot is removed first, together with its memory-map entry.
    disable_sid(slot);
    sid_base_addresses[size_t(slot - 1)] = base;
    auto& sid = sid_slots[size_t(slot)];
    sid = make_sid(model);
    sid->set_warp_audio_enabled(warp_audio_enabled);
    sid->set_warp_mode(warp_mode);
    apply_newsid_quality();
    if (memory) memory->extra_sids[size_t(slot - 1)] = {sid.get(), base};
    refresh_sid_wiring(false);
    // It starts now; it has nothing to catch up from cycle 0.
    if (master_clock) sid->set_last_executed_cycle(master_clock->cycle);
    if (audio_output) set_audio_output(audio_output);
}

bool C64::rebuild_sid_chips(bool use_newsid_engine, bool keep_registers) {
    // Only the newsid engine is supported; otherwise this returns false without touching any chip.
    if (!use_newsid_engine) return false;

    std::array<Sid::ChipModel, 4> models{};
    std::array<std::array<uint8_t, kKeptRegisters>, 4> registers{};
    const std::array<uint16_t, 3> bases = sid_base_addresses;
    // Models and registers are captured before the chips are replaced. An empty slot keeps the
    // default model and zeroed registers.
    for (size_t i = 0; i < sid_slots.size(); ++i) {
        if (!sid_slots[i]) continue;
        models[i] = sid_slots[i]->getChipModel();
        if (keep_registers) {
            for (int r = 0; r < kKeptRegisters; ++r)
                registers[i][size_t(r)] = sid_slots[i]->read_register(uint16_t(kSidFirstRegister + r));
        }
    }
    const uint64_t start = master_clock ? master_clock->cycle : 0;

    std::array<std::unique_ptr<Sid>, 4> fresh;
    for (size_t i = 0; i < fresh.size(); ++i) {
        // Slot 0 always gets a chip, even if it was empty. The other slots get one only where a
        // SID existed.
        if (i == 0 || sid_slots[i]) fresh[i] = make_sid(models[i]);
    }
    for (auto& sid : fresh) {
        if (!sid) continue;
        sid->set_warp_audio_enabled(warp_audio_enabled);
        sid->set_warp_mode(warp_mode);
    }
    for (auto& sid : fresh) {
        // Every fresh chip starts at the current cycle, so its first catch-up starts there and not
        // at cycle 0.
        if (sid) sid->set_last_executed_cycle(start);
    }
    if (keep_registers) {
        for (size_t i = 0; i < fresh.size(); ++i) {
            if (!fresh[i]) continue;
            for (int r = 0; r < kKeptRegisters; ++r)
                fresh[i]->write_register(uint16_t(kSidFirstRegister + r), registers[i][size_t(r)]);
        }
    }
    for (size_t i = sid_slots.size(); i-- > 0;) sid_slots[i] = std::move(fresh[i]);
    refresh_sid_wiring(false);
    use_newsid = use_newsid_engine;
    apply_newsid_quality();

    if (cpu) cpu->sid = sid_slots[0].get();
    if (memory) {
        memory->sid = sid_slots[0].get();
        for (size_t i = 0; i < bases.size(); ++i) {
            // An empty slot gets base 0 both in the map and in sid_base_addresses.
            const uint16_t base = sid_slots[i + 1] ? bases[i] : 0;
            memory->extra_sids[i] = {sid_slots[i + 1].get(), base};
            sid_base_addresses[i] = base;
        }
    }
    if (audio_output) set_audio_output(audio_output);
    return true;
}

bool C64::set_sid_engine(bool use_newsid_engine) {
    // If the engine is unchanged, this returns true. Otherwise it returns the requested flag, so
    // asking for the other engine yields false and rebuild_sid_chips refuses it.
    if (use_newsid_engine == use_newsid) return true;
    rebuild_sid_chips(use_newsid_engine, true);
    return use_newsid_engine;
}

void C64::set_newsid_simpler(bool simpler) {
    newsid_simpler = simpler;
    apply_newsid_quality();
}

void C64::apply_newsid_quality() {
    if (!use_newsid) return;
    for (auto& sid : sid_slots) {
        // Only chips that are SidNew get a quality setting; the cast skips any others.
        if (auto* s = dynamic_cast<SidNew*>(sid.get()))
            s->quality = newsid_simpler ? SidNew::kQualitySimpler : SidNew::kQualityNormal;
    }
}

int C64::max_sid_buffered_latency_ms() const {
    double worst = 0.0;
    for (const auto& sid : sid_slots) {
        if (!sid) continue;
        const double rate = sid->sample_rate_hz();
        // Latency is queued samples times 1000 divided by the rate: 2205 samples at 44100 Hz give
        // 50 ms. The worst SID wins, rounded to whole milliseconds.
        if (rate > 0.0) worst = std::max(worst, double(sid->queued_samples()) * 1000.0 / rate);
    }
    return int(std::lround(worst));
}

void C64::set_stereo_output(bool on) {
    const bool changed = on != stereo_output;
    stereo_output = on;
    audio.stereo = on;
    refresh_sid_wiring(false);
    // The sink is rewired only when the mode actually changed.
    if (changed && audio_output) set_audio_output(audio_output);
}

void C64::set_voice_pan_width(float width) {
    voice_pan_width = std::clamp(width, 0.0f, 1.0f);
    audio.pan_width = voice_pan_width;
    if (audio_output) set_audio_output(audio_output);
}

void C64::set_warp_audio_enabled(bool on) {
    warp_audio_enabled = on;
    for (auto& sid : sid_slots) {
        if (sid) sid->set_warp_audio_enabled(on);
    }
}

void C64::set_audio_output(vantrel::IAudioOutput* output) {
    audio_output = output;
    if (!output || !sid_slots[0]) return;
    // The provider is installed only when SID 1 exists; the mix pulls samples through
    // read_audio_samples.
    output->set_sample_provider([this](float* buffer, size_t frames) { return read_audio_samples(buffer, frames); });
}

size_t C64::read_audio_samples(float* buffer, size_t frames) {
    // While a rewind animates, the host hears the time-travel buffer instead of the SID mix.
    if (time_travel && time_travel->animating)
        return time_travel->fill_rewind_audio_buffer(buffer, frames, audio_channels());
    return audio.read_samples(buffer, frames);
}

int C64::audio_channels() const {
    return audio.channels();
}
