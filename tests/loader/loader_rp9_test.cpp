// RP9 packages: the manifest reader, the medium choice and the start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/loader/loader_rp9.h"
#include "loader/loader_machine_rig.h"
#include "support/archive_writer.h"
#include "support/paths.h"

using loadertest::LoaderMachine;
using vantrel::test::ArchiveKind;
using vantrel::test::ArchiveMember;

// xml_tag_content returns the inner text of the first element with the tag at or after the given
// offset, so a self-closing element, a missing one or an unclosed one all give an empty string.
TEST(Rp9Manifest, TextSearchReadsTheFlatElements) {
    const std::string xml =
        "<rp9><floppyx>no</floppyx><system>C-64</system>"
        "<media><floppy file=\"disk1.d64\"/>\n<floppy priority=\"1\">disk2.d64</floppy>"
        "<floppy></floppy><tape file='single.tap'>cassette.tap</tape><snapshot>s.vsf</snapshot></media>"
        "<startup><load auto=\"true\">MENU</load></startup></rp9>";
    EXPECT_EQ(xml_tag_content(xml, "system", 0), "C-64");
    EXPECT_EQ(xml_tag_content(xml, "floppy", 0), "");  // the first one is empty
    // Starting the search at the second floppy's offset skips the self-closing first one.
    EXPECT_EQ(xml_tag_content(xml, "floppy", xml.find("<floppy priority")), "disk2.d64");
    EXPECT_EQ(xml_tag_content(xml, "missing", 0), "");
    EXPECT_EQ(xml_tag_content("<a>open", "a", 0), "");
    EXPECT_EQ(xml_attr(xml, "floppy", "file", 0), "disk1.d64");
    EXPECT_EQ(xml_attr(xml, "tape", "file", 0), "");  // single quotes are not read
    // Each floppy gives either its file attribute or its text; the empty third floppy adds
    // nothing, so two names come back in document order.
    EXPECT_EQ(xml_collect_file_refs(xml, "floppy"), (std::vector<std::string>{"disk1.d64", "disk2.d64"}));

    const Rp9Manifest m = read_rp9_manifest(xml);
    // The tape's single-quoted attribute is ignored and its text is kept.
    EXPECT_EQ(m.tapes, std::vector<std::string>{"cassette.tap"});
    EXPECT_EQ(m.snapshots, std::vector<std::string>{"s.vsf"});
    EXPECT_EQ(m.load_name, "MENU");
    EXPECT_TRUE(m.auto_start);
    EXPECT_TRUE(rp9_system_supported(m));
    // The load name is offered only for a disk image start; the extension match ignores case and
    // the folder, and a tape gets nothing.
    EXPECT_EQ(rp9_start_program(m, "disks/game.D64"), "MENU");
    EXPECT_EQ(rp9_start_program(m, "game.tap"), "");

    // With auto set to false the name is never offered.
    Rp9Manifest off = read_rp9_manifest("<startup><load auto=\"false\">MENU</load></startup>");
    EXPECT_EQ(rp9_start_program(off, "game.d64"), "");
    // An empty system and names of the 64 and 128 are accepted, other machines are refused, and
    // the name in question is printed with any failure.
    for (const auto& [system, ok] : std::vector<std::pair<std::string, bool>>{
             {"", true}, {"Commodore C64", true}, {"c128", true}, {"Amiga 500", false}, {"C-16", false}}) {
        off.system = system;
        EXPECT_EQ(rp9_system_supported(off), ok) << system;
    }
}

namespace {

class Rp9Load : public LoaderMachine {
protected:
    // Each call writes a new ZIP named package1.rp9, package2.rp9 and so on, counted from 0 in
    // each test, which is why the refusal messages below can name package1 and package2.
    std::string package(const std::vector<ArchiveMember>& members) {
        const std::string path = dir.file("package" + std::to_string(++count_) + ".rp9");
        vantrel::test::write_archive(path, ArchiveKind::Zip, members);
        return path;
    }
    // Wraps the body in an XML declaration and an rp9 root, stored as rp9-manifest.xml.
    static ArchiveMember manifest(const std::string& body) {
        return {"rp9-manifest.xml", "<?xml version=\"1.0\"?><rp9>" + body + "</rp9>"};
    }
    int count_ = 0;
};

}  // namespace

TEST_F(Rp9Load, TheFirstReferenceThatResolvesIsStarted) {
    // Floppy references that miss; a tape reference with another case and '\'.
    const std::string path = package({
        manifest("<system>C64</system><media><floppy>gone.d64</floppy>"
                 "<tape file=\"Progs\\Main.PRG\"/></media>"),
        {"progs/main.prg", prg(0xC100, "\x22")},
        {"first.prg", prg(0xC000, "\x11")},
    });
    ASSERT_TRUE(load(path)) << loader().last_error;
    EXPECT_EQ(take_keyboard(), "SYS49408\r");
}

// The snapshot reference names no member, so readme.txt is skipped and game.prg at $C000 = 49152
// starts.
TEST_F(Rp9Load, WithoutResolvingReferencesTheFirstKnownMediumStarts) {
    const std::string path = package({
        manifest("<media><snapshot>none.vsf</snapshot></media>"),
        {"readme.txt", "x"},
        {"game.prg", prg(0xC000, "\x11")},
    });
    ASSERT_TRUE(load(path)) << loader().last_error;
    EXPECT_EQ(take_keyboard(), "SYS49152\r");

    // No manifest at all.
    ASSERT_TRUE(load(package({{"readme.txt", "x"}, {"sub/game.prg", prg(0xC200, "\x33")}})));
    EXPECT_EQ(take_keyboard(), "SYS49664\r");
}

// A manifest of thousands of references in a package of thousands of members
// took seconds to match: past the 64th reference of a kind the match stops,
// and the first known medium starts.
TEST_F(Rp9Load, ReferencesPastTheSixtyFourthOfAKindAreNotMatched) {
    std::string floppies;
    for (int i = 0; i < 64; ++i) floppies += "<floppy>missing" + std::to_string(i) + ".d64</floppy>";
    const std::string path = package({
        manifest("<media>" + floppies + "<floppy>named.prg</floppy><tape>tape.prg</tape></media>"),
        {"first.prg", prg(0xC000, "\x11")},
        {"named.prg", prg(0xC100, "\x22")},
        {"tape.prg", prg(0xC200, "\x33")},
    });
    ASSERT_TRUE(load(path)) << loader().last_error;
    EXPECT_EQ(take_keyboard(), "SYS49664\r");
}

TEST_F(Rp9Load, RefusedPackagesSayWhy) {
    // The message carries the package's file name and the manifest's system text.
    const std::string amiga = package({manifest("<system>Amiga 500</system>"), {"game.prg", prg(0xC000, "\x11")}});
    EXPECT_FALSE(load(amiga));
    EXPECT_EQ(loader().last_error, "package1.rp9: made for another computer (Amiga 500)");

    const std::string nothing = package({manifest(""), {"readme.txt", "x"}});
    EXPECT_FALSE(load(nothing));
    EXPECT_EQ(loader().last_error, "package2.rp9: the package holds no disk, tape, cartridge or program");

    // A file holding only the two bytes PK does not open as a ZIP.
    const std::string not_zip = dir.file("broken.rp9");
    vantrel::test::write_file(not_zip, {'P', 'K'});
    EXPECT_FALSE(load(not_zip));
    EXPECT_EQ(loader().last_error, "broken.rp9: not a ZIP archive");

    // A disk medium goes to the disk attach; the preferred program lives
    // only while it runs.
    const std::string disk = package({manifest("<media><floppy>game.d64</floppy></media>"
                                               "<startup><load auto=\"1\">MENU</load></startup>"),
                                      {"game.d64", std::string(174848, '\0')}});
    // The zero-filled image does not load, the whole load fails with the package path, and the
    // MENU name taken from the manifest is cleared again.
    EXPECT_FALSE(load(disk));
    EXPECT_EQ(loader().last_error, "failed to load RP9 package: " + disk);
    EXPECT_TRUE(loader().pending_program_name.empty());
}
