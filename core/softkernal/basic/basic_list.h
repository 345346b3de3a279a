#pragma once

#include <cstdint>
#include <string>

class Memory;

namespace vantrel::softkernal {

// One listed line: RETURN, then "number text" with each byte sent as CHROUT
// sends it, in the text colour: control codes act outside quotes and show
// reversed inside them.
void list_line(Memory& memory, uint16_t number, const std::string& text);

// LIST first-last: the program's lines in RAM as "number text", each after
// a RETURN, keywords written out as the stock LIST does, from where the
// search for `first` stops along the links up to a line past `last`; then
// READY in direct mode. False, nothing listed, where that search would
// never end.
bool render_basic_listing(Memory& memory, uint16_t first, uint16_t last);

}  // namespace vantrel::softkernal
