/*
 * Builds the About notice and the full licence notice from one fixed credits table, plus the
 * version texts set at compile time. mainBundleInfo reads the build macros. aboutMessage turns
 * them into a version line with fallbacks, then adds short credit lines split into fonts and
 * libraries. licensesText prints one framed block per credit. Both notices walk the same table in
 * the order it is declared, so one new entry there shows up in both.
 */
#include "app/about_text.h"

#include <vector>

namespace vantrel::app {

namespace {

// One library or font the program is built with or draws with.
struct Credit {
    const char* name;
    const char* licence;
    const char* holder;
    const char* source;
    const char* description;
    // Marks a typeface rather than a library, and aboutMessage uses it to list the entry under
    // Fonts instead of Libraries. Only the last table entry sets it; all others keep false.
    bool font = false;
};

// Rights holders and licences as the Debian packages' copyright files give them.
const std::vector<Credit>& credits() {
    // Built once, on the first call, as a function-local static, so both notices share one table.
    // Its order is the order in which both notices print.
    static const std::vector<Credit> list = {
        {"SDL 2", "zlib licence", "Sam Lantinga and contributors", "https://www.libsdl.org/",
         "Windows, events, sound and game controllers."},
        {"Dear ImGui", "MIT (Expat) licence", "Omar Cornut", "https://github.com/ocornut/imgui",
         "Menus, sheets and dialogs."},
        {"zlib", "zlib licence", "Jean-loup Gailly and Mark Adler", "https://zlib.net/",
         "Deflate decompression."},
        {"libarchive", "BSD 2-clause licence", "Tim Kientzle and contributors", "https://www.libarchive.org/",
         "Reading ZIP, 7z, RAR, TAR and other archives."},
        {"XZ Utils (liblzma)", "public domain", "Lasse Collin", "https://tukaani.org/xz/",
         "LZMA and XZ decompression."},
        {"libcurl", "curl licence (MIT/X derivative)", "Daniel Stenberg and contributors", "https://curl.se/",
         "HTTP requests of the online catalogues."},
        {"OpenSSL", "Apache License 2.0", "The OpenSSL Project Authors", "https://www.openssl.org/",
         "TLS for the catalogues and ROM digests."},
        {"libpng", "PNG Reference Library licence", "The PNG Reference Library Authors",
         "http://www.libpng.org/pub/png/", "Screenshots and saved-state previews."},
        {"JSON for Modern C++", "MIT (Expat) licence", "Niels Lohmann", "https://github.com/nlohmann/json",
         "Per-program settings and catalogue answers."},
        {"utf8proc", "MIT (Expat) licence", "Public Software Group e. V., Berlin, and contributors",
         "https://github.com/JuliaStrings/utf8proc", "Sorting file names."},
        {"DejaVu fonts", "Bitstream Vera licence with DejaVu changes in the public domain",
         "Bitstream, Inc. and the DejaVu authors", "https://dejavu-fonts.github.io/",
         "The interface's typefaces (from the system, not shipped).", true},
    };
    return list;
}

}  // namespace

// Each field stays empty unless its macro was defined at compile time. The macro must expand to
// something a std::string accepts, such as a string literal.
BundleInfo mainBundleInfo() {
    BundleInfo b;
#ifdef VANTREL_VERSION
    b.shortVersion = VANTREL_VERSION;
#endif
#ifdef VANTREL_BUILD
    b.version = VANTREL_BUILD;
#endif
    return b;
}

std::string aboutMessage(const BundleInfo& bundle) {
    std::string text = std::string(kAppDisplayName) + "\nVersion " + bundle.shortVersion.value_or("0.1.0") +
                       " (Build " + bundle.version.value_or("1");
    text +=
        ")\n\n"
        "vantrel \u00A9 the vantrel authors. The libraries and fonts it uses keep their own licences, listed "
        "below and under View Full Licenses.\n\n"
        "A cycle-exact emulator of the Commodore 64: the 6510, VIC-II, CIAs and SIDs, drives, tapes, "
        "cartridges and the SuperCPU, with a built-in KERNAL and BASIC when no ROM images are present.\n\n"
        "Commodore 64 is a trademark of its owner; this program is not affiliated with or endorsed by it. "
        "No ROM images are included.\n\n"
        "Sample programs: none are shipped.\n\n"
        "Fonts:\n";
    // Appends "name — licence" for every credit whose font flag equals the argument, in table
    // order. It is called twice, so fonts and libraries come from separate passes over one table.
    auto list = [&text](bool fonts) {
        for (const Credit& c : credits()) {
            if (c.font == fonts) text += std::string(c.name) + " \u2014 " + c.licence + "\n";
        }
    };
    // Fonts go first because the fixed text above ends with the "Fonts:" heading.
    list(true);
    text += "\nLibraries:\n";
    list(false);
    text += "\nAcknowledgements:\nThe authors of the public documentation of the C64's chips and formats.";
    return text;
}

std::string licensesText() {
    std::string rule;
    // Thirty-two copies of a box-drawing character form the rule that frames each credit's name
    // above and below.
    for (int i = 0; i < 32; ++i) rule += "\u2550";
    std::string text = "Third-party software used by vantrel\n";
    for (const Credit& c : credits()) {
        // Each block is a blank line, a rule, the name and a rule, followed by the licence,
        // holder, source and description lines.
        text += "\n" + rule + "\n" + c.name + "\n" + rule + "\n";
        text += std::string("Licence: ") + c.licence + "\n";
        text += std::string("Copyright: ") + c.holder + "\n";
        text += std::string("Source: ") + c.source + "\n";
        text += std::string(c.description) + "\n";
    }
    return text;
}

}  // namespace vantrel::app
