// RP9 packages opened as the user opens them: the ZIP is listed, its XML
// manifest read, the medium it names (or the first known one) extracted and
// handed to its loader.
#include "core/softkernal/basic/basic_program.h"
#include "fuzz/fuzz_support.h"
#include "support/archive_writer.h"
#include "support/tape_builder.h"

namespace {

using namespace vantrel::fuzz;
using namespace vantrel::test;

// Writes the input as package.rp9 in the scratch folder and opens it through the machine's own
// file loading; the input counts as taken exactly when load_file reports success.
bool run(const uint8_t* data, size_t size) {
    const std::string path = Scratch::instance().input("package.rp9", data, size);
    FuzzMachine& machine = FuzzMachine::for_input();
    return machine.load_file(path);
}

// Wraps a manifest body in the XML declaration and the namespaced rp9 root, under the member name
// rp9-manifest.xml, so each seed spells out only its system, media and startup parts.
ArchiveMember manifest(const std::string& body) {
    return {"rp9-manifest.xml", "<?xml version=\"1.0\"?><rp9 xmlns=\"http://www.retroplatform.com\">" + body + "</rp9>"};
}

// Builds the ZIP by writing it to a path and taking back the bytes written there.
std::vector<uint8_t> package(const std::vector<ArchiveMember>& members) {
    return bytes_written_by([&](const std::string& path) { write_archive(path, ArchiveKind::Zip, members); });
}

// Two payloads serve the seeds: the BASIC line PRINT 9 as a PRG loading at $0801, and a tape whose
// program prints 8.
std::vector<Seed> seeds() {
    const std::vector<uint8_t> program = vantrel::softkernal::serialize_basic_program({{10, "PRINT 9"}}, 0x0801);
    const std::string prg(program.begin(), program.end());
    KernalTapeBuilder tape;
    tape.program(0x0801, basic_print_program("8"), false);
    const std::vector<uint8_t> tap_bytes = tap_file_bytes(tap_v1_data(tape.pulses));
    const std::string tap(tap_bytes.begin(), tap_bytes.end());

    // The first seed names a floppy no member holds, then a tape whose path differs from its
    // member's in case and separator; the seeds marked false name another system, a .d64 holding
    // text, or nothing known.
    return {
        {"floppy-then-tape", package({manifest("<system>C64</system><media><floppy>gone.d64</floppy>"
                                               "<tape file=\"Tapes\\side a.tap\"/></media>"),
                                      {"tapes/Side A.TAP", tap}})},
        {"program-by-name", package({manifest("<system>C-64 PAL</system><media><floppy>x.prg</floppy></media>"
                                              "<startup><load auto=\"true\">GAME</load></startup>"),
                                     {"x.prg", prg}})},
        {"no-manifest", package({{"readme.txt", "x"}, {"game.prg", prg}})},
        {"self-closing-and-entities", package({manifest("<system/><media><floppy file=\"&amp;.prg\"></floppy>"
                                                        "<snapshot>s.vsf</snapshot></media>"),
                                               {"&amp;.prg", prg}})},
        {"another-system", package({manifest("<system>Amiga 500</system>"), {"game.prg", prg}}), false},
        {"disk-medium", package({manifest("<media><floppy>game.d64</floppy></media>"), {"game.d64", "not a disk"}}),
         false},
        {"nothing-known", package({manifest(""), {"readme.txt", "x"}}), false},
    };
}

}  // namespace

VANTREL_FUZZ_TARGET(rp9_package, run, seeds);
