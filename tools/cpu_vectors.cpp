// Runs per-instruction 6502 test vectors (JSON lines, one test per line)
// against the 6510 core, cycle by cycle, through the core's own bus path.
//
//   cpu_vectors DIR...
//
// Each DIR holds XX.jsonl files. Prints the first failures of each file and
// ends with "N passed, M failed, K skipped"; exits 1 when any test failed.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cpu/cpu.h"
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

Registers parse_registers(const json& j) {
    Registers r;
    r.pc = j.at("pc").get<uint16_t>();
    r.s = j.at("s").get<uint8_t>();
    r.a = j.at("a").get<uint8_t>();
    r.x = j.at("x").get<uint8_t>();
    r.y = j.at("y").get<uint8_t>();
    r.p = j.at("p").get<uint8_t>();
    return r;
}

std::vector<std::pair<uint16_t, uint8_t>> parse_ram(const json& j) {
    std::vector<std::pair<uint16_t, uint8_t>> out;
    for (const auto& pair : j) out.emplace_back(pair.at(0).get<uint16_t>(), pair.at(1).get<uint8_t>());
    return out;
}

Vector parse_vector(const std::string& line) {
    const json j = json::parse(line);
    Vector v;
    v.idx = j.value("idx", 0);
    v.initial = parse_registers(j.at("initial"));
    v.final = parse_registers(j.at("final"));
    v.initial_ram = parse_ram(j.at("initial").at("ram"));
    v.final_ram = parse_ram(j.at("final").at("ram"));
    for (const auto& c : j.at("cycles")) {
        const std::string kind = c.at(2).get<std::string>();
        if (kind != "read" && kind != "write") throw std::runtime_error("bad cycle kind " + kind);
        v.cycles.push_back({c.at(0).get<uint16_t>(), c.at(1).get<uint8_t>(), kind == "write"});
    }
    if (j.contains("stale")) v.stale = j.at("stale").get<std::string>();
    return v;
}

// The processor on flat RAM. The overrides stand in for the memory map and
// record every bus cycle the engine makes.
class Bench {
public:
    Bench() {
        cpu_.read_override = [this](uint16_t address) {
            const uint8_t value = ram_[address];
            bus_.push_back({address, value, false});
            return value;
        };
        cpu_.write_override = [this](uint16_t address, uint8_t value) {
            ram_[address] = value;
            bus_.push_back({address, value, true});
        };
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
        cpu_.A = v.initial.a;
        cpu_.X = v.initial.x;
        cpu_.Y = v.initial.y;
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
        field("a", cpu_.A, want.a, 2);
        field("x", cpu_.X, want.x, 2);
        field("y", cpu_.Y, want.y, 2);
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

    Cpu6510 cpu_;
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

struct Totals {
    long passed = 0, failed = 0, skipped = 0;
};

void run_file(Bench& bench, const fs::path& path, Totals& totals) {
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
        try {
            const Vector v = parse_vector(line);
            label = "idx " + std::to_string(v.idx);
            const auto check = check_for_marker(v.stale);
            if (!check) {
                ++totals.skipped;
                continue;
            }
            const bool jam = kOpcodeDispatch[opcode_of(v)] == micro::kJam;
            why = bench.run(v, *check, jam);
        } catch (const std::exception& e) {
            why = std::string("bad record: ") + e.what();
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR...\n", argv[0]);
        return 2;
    }
    Bench bench;
    Totals totals;
    for (int i = 1; i < argc; ++i) {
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
        std::sort(files.begin(), files.end());
        for (const auto& file : files) run_file(bench, file, totals);
    }
    std::printf("%ld passed, %ld failed, %ld skipped\n", totals.passed, totals.failed, totals.skipped);
    return totals.failed == 0 ? 0 : 1;
}
