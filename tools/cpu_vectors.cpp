// Runs per-instruction processor test vectors (JSON lines, one test per
// line) cycle by cycle: 6502 sets against the 6510 core through its bus
// hooks, 65816 sets against the 65816 core on its bank-aware bus.
//
//   cpu_vectors [--dtv] DIR...
//
// A DIR's MANIFEST.tsv header names its processor ("# cpu=65816 ..."); without
// one, files named XX.e.jsonl / XX.n.jsonl make a 65816 set. With --dtv the
// 6502 sets run on a freshly reset Direct-to-TV processor, documented
// opcodes only (MANIFEST class "doc"): its register file must leave them as
// the 6510 has them. Prints the first
// failures of each file and ends with "N passed, M failed, K skipped" over
// every DIR; exits 1 when any test failed.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cpu/cpu.h"
#include "core/cpu/cpu65816.h"
#include "core/cpu/cpu6510_dtv.h"
#include "core/cpu/opcode_dispatch.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kFailuresShownPerFile = 3;
// No 6502 instruction runs longer than this; more means the engine is stuck.
constexpr int kCycleLimit = 16;
// A halted processor is watched for a few more cycles to see it stays quiet.
constexpr int kJamWatchCycles = 6;
constexpr uint8_t kStatusBreak = 0x10;

struct BusCycle {
    uint16_t address = 0;
    uint8_t value = 0;
    bool write = false;
    bool operator==(const BusCycle&) const = default;
};

struct Registers {
    uint16_t pc = 0;
    uint8_t s = 0, a = 0, x = 0, y = 0, p = 0;
};

struct Vector {
    int idx = 0;
    Registers initial, final;
    std::vector<std::pair<uint16_t, uint8_t>> initial_ram, final_ram;
    std::vector<BusCycle> cycles;
    std::string stale;
};

// What a stale marker leaves valid.
enum class Check {
    Full,
    ExtraFinalRead,  // the data miss the last read cycle; all else holds
    RegistersOnly,   // the store and final RAM are wrong; registers and reads hold
};

std::string hex(unsigned value, int digits) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%0*X", digits, value);
    return buf;
}

std::string describe(const BusCycle& c) {
    return "$" + hex(c.address, 4) + (c.write ? " w " : " r ") + "$" + hex(c.value, 2);
}

// A whole number in 0..max; anything else makes the record malformed.
uint32_t bounded(const json& j, uint32_t max) {
    if (!j.is_number_integer()) throw std::runtime_error("not a whole number: " + j.dump());
    const int64_t v = j.get<int64_t>();
    if (v < 0 || v > int64_t(max)) throw std::runtime_error("out of range: " + j.dump());
    return uint32_t(v);
}

uint32_t field(const json& j, const char* name, uint32_t max) {
    if (!j.contains(name)) throw std::runtime_error(std::string("missing \"") + name + "\"");
    return bounded(j.at(name), max);
}

template <typename Address>
std::vector<std::pair<Address, uint8_t>> parse_ram(const json& j, uint32_t max_address) {
    std::vector<std::pair<Address, uint8_t>> out;
    for (const auto& pair : j) {
        if (!pair.is_array() || pair.size() != 2) throw std::runtime_error("bad ram entry " + pair.dump());
        out.emplace_back(Address(bounded(pair.at(0), max_address)), uint8_t(bounded(pair.at(1), 0xFF)));
    }
    return out;
}

Registers parse_registers(const json& j) {
    Registers r;
    r.pc = uint16_t(field(j, "pc", 0xFFFF));
    r.s = uint8_t(field(j, "s", 0xFF));
    r.a = uint8_t(field(j, "a", 0xFF));
    r.x = uint8_t(field(j, "x", 0xFF));
    r.y = uint8_t(field(j, "y", 0xFF));
    r.p = uint8_t(field(j, "p", 0xFF));
    return r;
}

Vector parse_vector(const std::string& line) {
    const json j = json::parse(line);
    Vector v;
    v.idx = j.value("idx", 0);
    v.initial = parse_registers(j.at("initial"));
    v.final = parse_registers(j.at("final"));
    v.initial_ram = parse_ram<uint16_t>(j.at("initial").at("ram"), 0xFFFF);
    v.final_ram = parse_ram<uint16_t>(j.at("final").at("ram"), 0xFFFF);
    for (const auto& c : j.at("cycles")) {
        const std::string kind = c.at(2).get<std::string>();
        if (kind != "read" && kind != "write") throw std::runtime_error("bad cycle kind " + kind);
        v.cycles.push_back({uint16_t(bounded(c.at(0), 0xFFFF)), uint8_t(bounded(c.at(1), 0xFF)), kind == "write"});
    }
    if (j.contains("stale")) v.stale = j.at("stale").get<std::string>();
    return v;
}

// The 6510 (or the Direct-to-TV processor) on flat RAM. The overrides stand
// in for the memory map and record every bus cycle the engine makes.
// Registers go in and out through the accessors, which the Direct-to-TV
// processor maps onto its register file.
class Bench6502 {
public:
    explicit Bench6502(bool dtv)
        : owned_(dtv ? std::unique_ptr<Cpu>(std::make_unique<Cpu6510Dtv>()) : std::make_unique<Cpu6510>()),
          cpu_(*owned_) {
        cpu_.read_override = [this](uint16_t address) {
            const uint8_t value = ram_[address];
            bus_.push_back({address, value, false});
            return value;
        };
        cpu_.write_override = [this](uint16_t address, uint8_t value) {
            ram_[address] = value;
            bus_.push_back({address, value, true});
        };
        if (dtv) cpu_.reset();
    }

    // Returns an empty string on success, else what differed.
    std::string run(const Vector& v, Check check, bool jam) {
        load(v);
        if (jam) return run_jam(v);

        int n = 0;
        bool retired = false;
        while (n < kCycleLimit && !retired) {
            retired = cpu_.execute_cycle();
            ++n;
        }
        remember_writes();
        if (!retired) return "did not retire within " + std::to_string(kCycleLimit) + " cycles";
        if (int(bus_.size()) != n) {
            return std::to_string(n) + " cycles but " + std::to_string(bus_.size()) + " bus accesses";
        }

        std::string why = compare_registers(v.final, cpu_.PC);
        if (!why.empty()) return why;

        switch (check) {
            case Check::Full:
                if (bus_.size() != v.cycles.size()) {
                    why = std::to_string(bus_.size()) + " cycles, want " + std::to_string(v.cycles.size());
                } else {
                    why = compare_prefix(v.cycles);
                }
                if (why.empty()) why = compare_ram(v.final_ram);
                break;
            case Check::ExtraFinalRead:
                // The listed cycles hold; the hardware adds one read at the end.
                if (bus_.size() != v.cycles.size() + 1 || bus_.back().write) {
                    why = "expected the listed cycles plus one read";
                } else {
                    why = compare_prefix(v.cycles);
                }
                if (why.empty()) why = compare_ram(v.final_ram);
                break;
            case Check::RegistersOnly:
                why = compare_reads_before_store(v.cycles);
                break;
        }
        // The SH* store address is what the stale data get wrong.
        if (why.empty() && check != Check::RegistersOnly) why = check_writes(v.final_ram);
        return why;
    }

private:
    void load(const Vector& v) {
        for (const uint16_t address : touched_) ram_[address] = 0;
        touched_.clear();
        for (const auto& [address, value] : v.initial_ram) {
            ram_[address] = value;
            touched_.push_back(address);
        }
        bus_.clear();
        cpu_.PC = v.initial.pc;
        cpu_.SP = v.initial.s;
        cpu_.a(v.initial.a);
        cpu_.x(v.initial.x);
        cpu_.y(v.initial.y);
        cpu_.flags(v.initial.p);
        cpu_.micro_state = 0;
        cpu_.effective_address = 0;
        cpu_.operand = 0;
        cpu_.page_crossed = false;
        cpu_.bus_ready = true;
        cpu_.stall_cycles = cpu_.step_stall_cycles = 0;
        cpu_.irq_line = cpu_.nmi_line = false;
        cpu_.irq_pending = cpu_.nmi_pending = cpu_.irq_delay = false;
        cpu_.jammed = false;
        cpu_.jam_passes = 0;
    }

    // The vectors model JAM as three reads with PC left on the opcode. This
    // core halts after the opcode fetch, PC past the opcode, with a jam
    // record, and makes no further bus access: that is what gets checked.
    std::string run_jam(const Vector& v) {
        bool retired = false;
        for (int n = 0; n < kJamWatchCycles && !retired; ++n) retired = cpu_.execute_cycle();
        remember_writes();
        if (retired) return "JAM opcode retired";
        if (!cpu_.jammed) return "not halted";
        if (cpu_.jam_pc != v.initial.pc) return "jam_pc $" + hex(cpu_.jam_pc, 4);
        if (bus_.size() != 1) return std::to_string(bus_.size()) + " bus accesses, expected the fetch only";
        if (v.cycles.empty() || !(bus_[0] == v.cycles[0])) return "fetch " + describe(bus_[0]);
        if (cpu_.jam_opcode != bus_[0].value) return "jam_opcode $" + hex(cpu_.jam_opcode, 2);
        std::string why = compare_registers(v.final, uint16_t(v.final.pc + 1));
        if (why.empty()) why = compare_ram(v.final_ram);
        return why;
    }

    std::string compare_registers(const Registers& want, uint16_t want_pc) const {
        const uint8_t p = uint8_t(cpu_.flags() & ~kStatusBreak);
        const uint8_t want_p = uint8_t(want.p & ~kStatusBreak);
        std::string why;
        auto field = [&why](const char* name, unsigned got, unsigned expected, int digits) {
            if (got != expected) why += std::string(" ") + name + " $" + hex(got, digits) + " want $" + hex(expected, digits);
        };
        field("pc", cpu_.PC, want_pc, 4);
        field("s", cpu_.SP, want.s, 2);
        field("a", cpu_.a(), want.a, 2);
        field("x", cpu_.x(), want.x, 2);
        field("y", cpu_.y(), want.y, 2);
        field("p", p, want_p, 2);
        return why.empty() ? why : "registers:" + why;
    }

    // The first want.size() bus cycles equal the listed ones.
    std::string compare_prefix(const std::vector<BusCycle>& want) const {
        if (bus_.size() < want.size()) {
            return std::to_string(bus_.size()) + " cycles, want " + std::to_string(want.size());
        }
        for (size_t i = 0; i < want.size(); ++i) {
            if (!(bus_[i] == want[i])) {
                return "cycle " + std::to_string(i + 1) + ": " + describe(bus_[i]) + ", want " + describe(want[i]);
            }
        }
        return {};
    }

    // The SH* page-crossing data disagree on the store; the reads before it
    // and the cycle count are right.
    std::string compare_reads_before_store(const std::vector<BusCycle>& want) const {
        if (bus_.size() != want.size()) {
            return std::to_string(bus_.size()) + " cycles, want " + std::to_string(want.size());
        }
        if (!bus_.back().write) return "last cycle is not a write";
        return compare_prefix({want.begin(), want.end() - 1});
    }

    std::string compare_ram(const std::vector<std::pair<uint16_t, uint8_t>>& want) const {
        for (const auto& [address, value] : want) {
            if (ram_[address] != value) {
                return "ram $" + hex(address, 4) + " = $" + hex(ram_[address], 2) + ", want $" + hex(value, 2);
            }
        }
        return {};
    }

    // Written addresses are cleared again before the next test.
    void remember_writes() {
        for (const BusCycle& c : bus_) {
            if (c.write) touched_.push_back(c.address);
        }
    }

    // Writes may only reach addresses that the expected final RAM lists.
    std::string check_writes(const std::vector<std::pair<uint16_t, uint8_t>>& want) const {
        for (const BusCycle& c : bus_) {
            if (!c.write) continue;
            const bool listed = std::any_of(want.begin(), want.end(),
                                            [&](const auto& pair) { return pair.first == c.address; });
            if (!listed) return "write to unlisted $" + hex(c.address, 4);
        }
        return {};
    }

    std::unique_ptr<Cpu> owned_;
    Cpu& cpu_;
    std::array<uint8_t, 0x10000> ram_{};
    std::vector<BusCycle> bus_;
    std::vector<uint16_t> touched_;
};

uint8_t opcode_of(const Vector& v) {
    for (const auto& [address, value] : v.initial_ram) {
        if (address == v.initial.pc) return value;
    }
    return 0;
}

std::optional<Check> check_for_marker(const std::string& stale) {
    if (stale.empty()) return Check::Full;
    if (stale == "nop-abs-missing-read" || stale == "nop-absx-pagecross-missing-read") {
        return Check::ExtraFinalRead;
    }
    if (stale == "sh-pagecross") return Check::RegistersOnly;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// 65816 sets

struct Registers816 {
    uint16_t pc = 0, s = 0, a = 0, x = 0, y = 0, d = 0;
    uint8_t dbr = 0, pbr = 0, p = 0;
    bool e = false;
};

// One listed cycle. Only cycles with VDA or VPA drove the bus; at the others
// (internal cycles) the address is not compared.
struct Cycle816 {
    uint32_t address = 0;
    uint8_t value = 0;
    bool valid = false;
    bool write = false;
};

struct Vector816 {
    int idx = 0;
    Registers816 initial, final;
    std::vector<std::pair<uint32_t, uint8_t>> initial_ram, final_ram;
    std::vector<Cycle816> cycles;
};

constexpr uint32_t kAddressSpace = 0x1000000;
// The longest 65816 instruction takes 9 cycles; more means the core is stuck.
constexpr size_t kCycleLimit816 = 24;

std::string hex24(uint32_t address) { return "$" + hex(address >> 16, 2) + ":" + hex(address & 0xFFFF, 4); }

Registers816 parse_registers816(const json& j) {
    Registers816 r;
    r.pc = uint16_t(field(j, "pc", 0xFFFF));
    r.s = uint16_t(field(j, "s", 0xFFFF));
    r.a = uint16_t(field(j, "a", 0xFFFF));
    r.x = uint16_t(field(j, "x", 0xFFFF));
    r.y = uint16_t(field(j, "y", 0xFFFF));
    r.d = uint16_t(field(j, "d", 0xFFFF));
    r.dbr = uint8_t(field(j, "dbr", 0xFF));
    r.pbr = uint8_t(field(j, "pbr", 0xFF));
    r.p = uint8_t(field(j, "p", 0xFF));
    r.e = field(j, "e", 1) != 0;
    return r;
}

Vector816 parse_vector816(const std::string& line) {
    const json j = json::parse(line);
    Vector816 v;
    v.idx = j.value("idx", 0);
    v.initial = parse_registers816(j.at("initial"));
    v.final = parse_registers816(j.at("final"));
    v.initial_ram = parse_ram<uint32_t>(j.at("initial").at("ram"), kAddressSpace - 1);
    v.final_ram = parse_ram<uint32_t>(j.at("final").at("ram"), kAddressSpace - 1);
    for (const auto& c : j.at("cycles")) {
        if (!c.is_array() || c.size() != 3) throw std::runtime_error("bad cycle " + c.dump());
        const std::string kind = c.at(2).get<std::string>();
        // d p v r|w e m x l: VDA, VPA, VPB, direction, then the mode outputs.
        if (kind.size() != 8 || (kind[3] != 'r' && kind[3] != 'w')) {
            throw std::runtime_error("bad cycle kind " + kind);
        }
        Cycle816 cycle;
        cycle.address = bounded(c.at(0), kAddressSpace - 1);
        cycle.valid = kind[0] == 'd' || kind[1] == 'p';
        cycle.write = kind[3] == 'w';
        if (cycle.valid || !c.at(1).is_null()) cycle.value = uint8_t(bounded(c.at(1), 0xFF));
        v.cycles.push_back(cycle);
    }
    return v;
}

// The 65816 on 16 MB of flat RAM through its bank-aware bus, with every
// access recorded in the cycle that made it. Dummy reads are internal cycles
// and are not recorded.
class Bench65816 {
public:
    Bench65816() : ram_(kAddressSpace, 0) {
        cpu_.bank_read = [this](uint8_t bank, uint16_t address, Cpu65816::BusKind kind) {
            const uint32_t linear = uint32_t(bank) << 16 | address;
            const uint8_t value = ram_[linear];
            if (kind != Cpu65816::BusKind::DummyRead) cycle_.push_back({linear, value, true, false});
            return value;
        };
        cpu_.bank_write = [this](uint8_t bank, uint16_t address, uint8_t value) {
            const uint32_t linear = uint32_t(bank) << 16 | address;
            ram_[linear] = value;
            touched_.push_back(linear);
            cycle_.push_back({linear, value, true, true});
        };
    }

    std::string run(const Vector816& v) {
        load(v);
        std::vector<std::vector<Cycle816>> cycles;
        bool retired = false;
        while (!retired && cycles.size() < kCycleLimit816) {
            cycle_.clear();
            retired = cpu_.execute_cycle();
            cycles.push_back(cycle_);
        }
        if (!retired) return "did not retire within " + std::to_string(kCycleLimit816) + " cycles";

        std::string why = compare_registers(v.final);
        if (!why.empty()) return why;
        if (cycles.size() != v.cycles.size()) {
            return std::to_string(cycles.size()) + " cycles, want " + std::to_string(v.cycles.size());
        }
        for (size_t i = 0; i < cycles.size(); ++i) {
            why = compare_cycle(i + 1, cycles[i], v.cycles[i]);
            if (!why.empty()) return why;
        }
        for (const auto& [address, value] : v.final_ram) {
            if (ram_[address] != value) {
                return "ram " + hex24(address) + " = $" + hex(ram_[address], 2) + ", want $" + hex(value, 2);
            }
        }
        for (const uint32_t address : touched_) {
            const bool listed = std::any_of(v.final_ram.begin(), v.final_ram.end(),
                                            [&](const auto& pair) { return pair.first == address; });
            if (!listed) return "write to unlisted " + hex24(address);
        }
        return {};
    }

private:
    void load(const Vector816& v) {
        for (const uint32_t address : touched_) ram_[address] = 0;
        for (const auto& [address, value] : loaded_) ram_[address] = 0;
        touched_.clear();
        loaded_ = v.initial_ram;
        for (const auto& [address, value] : v.initial_ram) ram_[address] = value;

        Cpu65816& c = cpu_;
        c.clear_progress();
        c.emulation_mode = false;
        c.accumulator_is_8bit = c.index_is_8bit = false;
        c.PC = v.initial.pc;
        c.program_bank = v.initial.pbr;
        c.data_bank = v.initial.dbr;
        c.direct_page = v.initial.d;
        c.accumulator = v.initial.a;
        c.x_index = v.initial.x;
        c.y_index = v.initial.y;
        c.stack_pointer16 = v.initial.s;
        c.apply_status_from_byte(v.initial.p);
        // Emulation mode holds S in page 1, X and Y below $100, m and x set.
        if (v.initial.e) c.debug_set_emulation_mode(true);
        c.mirror_registers();
        c.bus_ready = true;
        c.stall_cycles = c.step_stall_cycles = 0;
        c.irq_line = c.nmi_line = false;
        c.irq_pending = c.nmi_pending = c.irq_delay = false;
        c.nmi_edge_unclocked = c.nmi_level_seen = false;
    }

    std::string compare_registers(const Registers816& want) const {
        const Cpu65816& c = cpu_;
        std::string why;
        auto check = [&why](const char* name, unsigned got, unsigned expected, int digits) {
            if (got != expected) why += std::string(" ") + name + " $" + hex(got, digits) + " want $" + hex(expected, digits);
        };
        check("pc", c.PC, want.pc, 4);
        check("s", c.stack_pointer16, want.s, 4);
        check("a", c.accumulator, want.a, 4);
        check("x", c.x_index, want.x, 4);
        check("y", c.y_index, want.y, 4);
        check("d", c.direct_page, want.d, 4);
        check("dbr", c.data_bank, want.dbr, 2);
        check("pbr", c.program_bank, want.pbr, 2);
        check("p", c.make_status_byte(), want.p, 2);
        check("e", c.emulation_mode, want.e, 1);
        return why.empty() ? why : "registers:" + why;
    }

    static std::string describe(const Cycle816& c) {
        return hex24(c.address) + (c.write ? " w " : " r ") + "$" + hex(c.value, 2);
    }

    static std::string compare_cycle(size_t n, const std::vector<Cycle816>& got, const Cycle816& want) {
        const std::string at = "cycle " + std::to_string(n) + ": ";
        if (!want.valid) {
            if (got.empty()) return {};
            return at + describe(got.front()) + " in an internal cycle";
        }
        if (got.size() != 1) {
            return at + std::to_string(got.size()) + " bus accesses, want " + describe(want);
        }
        const Cycle816& g = got.front();
        if (g.address != want.address || g.value != want.value || g.write != want.write) {
            return at + describe(g) + ", want " + describe(want);
        }
        return {};
    }

    Cpu65816 cpu_;
    std::vector<uint8_t> ram_;
    std::vector<Cycle816> cycle_;
    std::vector<uint32_t> touched_;
    std::vector<std::pair<uint32_t, uint8_t>> loaded_;
};

// ---------------------------------------------------------------------------
// Files and folders

struct Totals {
    long passed = 0, failed = 0, skipped = 0;
};

// Runs one record: an empty result is a pass. Sets `skipped` for a record
// that is known to be wrong and cannot be checked at all, and `label` to the
// test's name once the record is read.
using RecordRunner = std::function<std::string(const std::string& line, std::string& label, bool& skipped)>;

void run_file(const fs::path& path, Totals& totals, const RecordRunner& runner) {
    std::ifstream in(path);
    if (!in) {
        std::printf("%s: cannot read\n", path.string().c_str());
        ++totals.failed;
        return;
    }
    const std::string name = path.filename().string();
    int shown = 0;
    int failed_here = 0;
    std::string line;
    long line_no = 0;
    while (std::getline(in, line)) {
        ++line_no;
        if (line.empty()) continue;
        std::string why;
        std::string label = "line " + std::to_string(line_no);
        bool skipped = false;
        try {
            why = runner(line, label, skipped);
        } catch (const std::exception& e) {
            why = std::string("bad record: ") + e.what();
        }
        if (skipped) {
            ++totals.skipped;
            continue;
        }
        if (why.empty()) {
            ++totals.passed;
            continue;
        }
        ++totals.failed;
        ++failed_here;
        if (shown < kFailuresShownPerFile) {
            std::printf("%s %s: %s\n", name.c_str(), label.c_str(), why.c_str());
            ++shown;
        }
    }
    if (failed_here > shown) std::printf("%s: %d more failures\n", name.c_str(), failed_here - shown);
}

enum class SetKind { Nmos6502, W65816 };

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The processor a folder's vectors are for: the MANIFEST.tsv header's
// "cpu=" entry, else the file names.
std::optional<SetKind> set_kind(const fs::path& dir, const std::vector<fs::path>& files, std::string& error) {
    std::ifstream manifest(dir / "MANIFEST.tsv");
    std::string header;
    if (manifest && std::getline(manifest, header) && !header.empty() && header[0] == '#') {
        const size_t at = header.find("cpu=");
        if (at != std::string::npos) {
            const size_t end = header.find_first_of(" \t", at);
            const std::string cpu = header.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
            if (cpu == "65816") return SetKind::W65816;
            if (cpu == "nmos6502" || cpu == "6502") return SetKind::Nmos6502;
            error = "unknown processor \"" + cpu + "\" in MANIFEST.tsv";
            return std::nullopt;
        }
    }
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        if (ends_with(name, ".e.jsonl") || ends_with(name, ".n.jsonl")) return SetKind::W65816;
    }
    return SetKind::Nmos6502;
}

// The files of a folder's MANIFEST.tsv whose class column reads `wanted`.
std::set<std::string> manifest_files_of_class(const fs::path& dir, const std::string& wanted) {
    std::set<std::string> files;
    std::ifstream manifest(dir / "MANIFEST.tsv");
    std::string line;
    while (std::getline(manifest, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> columns;
        size_t start = 0;
        while (start <= line.size()) {
            const size_t tab = line.find('\t', start);
            columns.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (columns.size() > 4 && columns[4] == wanted) files.insert(columns[0]);
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    int first_dir = 1;
    const bool dtv = argc > 1 && std::string(argv[1]) == "--dtv";
    if (dtv) ++first_dir;
    if (argc <= first_dir) {
        std::fprintf(stderr, "usage: %s [--dtv] DIR...\n", argv[0]);
        return 2;
    }
    Bench6502 bench6502(dtv);
    // 16 MB of RAM: made only when a 65816 set comes.
    std::optional<Bench65816> bench65816;
    const RecordRunner run6502 = [&](const std::string& line, std::string& label, bool& skipped) {
        const Vector v = parse_vector(line);
        label = "idx " + std::to_string(v.idx);
        const auto check = check_for_marker(v.stale);
        if (!check) {
            skipped = true;
            return std::string();
        }
        const bool jam = kOpcodeDispatch[opcode_of(v)] == micro::kJam;
        return bench6502.run(v, *check, jam);
    };
    const RecordRunner run65816 = [&](const std::string& line, std::string& label, bool&) {
        const Vector816 v = parse_vector816(line);
        label = "idx " + std::to_string(v.idx);
        return bench65816->run(v);
    };

    Totals totals;
    for (int i = first_dir; i < argc; ++i) {
        std::error_code ec;
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(argv[i], ec)) {
            if (entry.is_regular_file() && entry.path().extension() == ".jsonl") files.push_back(entry.path());
        }
        if (ec) {
            std::printf("%s: %s\n", argv[i], ec.message().c_str());
            ++totals.failed;
            continue;
        }
        std::string error;
        const auto kind = set_kind(argv[i], files, error);
        if (!kind) {
            std::printf("%s: %s\n", argv[i], error.c_str());
            ++totals.failed;
            continue;
        }
        if (dtv) {
            if (*kind != SetKind::Nmos6502) {
                std::printf("%s: --dtv runs 6502 sets only\n", argv[i]);
                ++totals.failed;
                continue;
            }
            const std::set<std::string> documented = manifest_files_of_class(argv[i], "doc");
            std::erase_if(files, [&](const fs::path& f) { return !documented.count(f.filename().string()); });
            if (files.empty()) {
                std::printf("%s: MANIFEST.tsv lists no documented opcodes\n", argv[i]);
                ++totals.failed;
                continue;
            }
        }
        if (*kind == SetKind::W65816 && !bench65816) bench65816.emplace();
        std::sort(files.begin(), files.end());
        for (const auto& file : files) run_file(file, totals, *kind == SetKind::W65816 ? run65816 : run6502);
    }
    std::printf("%ld passed, %ld failed, %ld skipped\n", totals.passed, totals.failed, totals.skipped);
    return totals.failed == 0 ? 0 : 1;
}
