#include "core/softkernal/basic/basic_list.h"

#include <string>
#include <vector>

#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_executor.h"
#include "core/softkernal/basic/basic_program.h"
#include "core/softkernal/soft_channel_io.h"
#include "core/softkernal/soft_kernal_runtime.h"

namespace vantrel::softkernal {

// The RETURN before the next line ends reverse and quote mode. The lines go
// to the output channel, so CMD sends a listing to a file or a printer.
void list_line(Memory& memory, uint16_t number, const std::string& text) {
    Loader* loader = soft_channel_loader(memory);
    soft_chrout(memory, loader, 13);
    for (const char c : std::to_string(number) + " " + text) soft_chrout(memory, loader, uint8_t(c));
}

bool render_basic_listing(Memory& memory, uint16_t first, uint16_t last) {
    // As V2's LIST: from where the search for the first number stops, along
    // the links, every line whatever its number or wherever it lies, up to a
    // line past the last number or the program's end (a link whose high
    // byte is zero). Links that come round again are followed once.
    const BasicProgramWindow window = basic_program_window(memory);
    const BasicLineSearch search = search_basic_lines(memory, first, window.start, window);
    if (search.endless) return false;
    std::vector<bool> listed(0x10000);
    uint32_t address = search.address;
    while (!listed[address]) {
        const auto line = read_basic_ram_line(memory, address, window, BasicLineForm::Listed);
        if (!line || line->number > last) break;
        listed[address] = true;
        list_line(memory, line->number, line->text);
        address = line->link;
    }
    statement_ready_if_direct(memory);
    return true;
}

}  // namespace vantrel::softkernal
