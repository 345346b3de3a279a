#pragma once

class Cia1;

// The cassette port's read line, wired to CIA 1's FLAG input. The tape
// devices stand below the chips, so they hold only this pin; the CIA defines
// what a pulse does and the machine connects the two.
struct FlagPin {
    Cia1* cia = nullptr;

    bool connected() const { return cia != nullptr; }
    // One tape edge: FLAG low and at once high again. Nothing while
    // unconnected.
    void pulse() const;
};
