// The standard profile's sentence types and the assembler's reader of each,
// with the fields it needs at least: the one list the parser's table is made
// from, and the list the assembler's own tests feed through.
#ifndef STANDARD_SENTENCES_H
#define STANDARD_SENTENCES_H

#include "epoch_assembler.h"

struct Standard_Sentence {
    const char* name;  // a type of any talker ("GGA"), or a vendor's whole name ("PUBX")
    int (Epoch_Assembler::*handler)(const char*, Fields, int);
    int min_fields;
    bool watched = false;  // its silence is what the reception watchdog watches
};

// The most frequent first: a search walks the rows in order.
inline constexpr Standard_Sentence STANDARD_SENTENCES[] = {
    {.name = "GSV", .handler = &Epoch_Assembler::gsv, .min_fields = 4},
    {.name = "GSA", .handler = &Epoch_Assembler::gsa, .min_fields = 18},
    {.name = "GGA", .handler = &Epoch_Assembler::gga, .min_fields = 10},
    // RMC alone makes a fix: its silence is what the watchdog watches.
    {.name = "RMC", .handler = &Epoch_Assembler::rmc, .min_fields = 10, .watched = true},
    {.name = "VTG", .handler = &Epoch_Assembler::vtg, .min_fields = 5},
    {.name = "GLL", .handler = &Epoch_Assembler::gll, .min_fields = 7},
    {.name = "GST", .handler = &Epoch_Assembler::gst, .min_fields = 9},
    {.name = "GNS", .handler = &Epoch_Assembler::gns, .min_fields = 11},
    {.name = "ZDA", .handler = &Epoch_Assembler::zda, .min_fields = 5},
    {.name = "GBS", .handler = &Epoch_Assembler::gbs, .min_fields = 9},
    // A vendor's sentence, by its whole name.
    {.name = "PUBX", .handler = &Epoch_Assembler::pubx, .min_fields = 2},
    // Quectel's BeiDou satellites, in GSV's and GSA's fields.
    {.name = "PQGSV", .handler = &Epoch_Assembler::gsv, .min_fields = 4},
    {.name = "PQGSA", .handler = &Epoch_Assembler::gsa, .min_fields = 18},
};

#endif
