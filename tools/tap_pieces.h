// A line or a binary frame put together again from the tap's pieces
// (GPS_Sentence): one with a piece missing (the tap dropped it when full) is
// never passed on.
#ifndef TAP_PIECES_H
#define TAP_PIECES_H

#include "nqx_vdd.h"

#include <string>

struct Tap_Pieces {
    std::string bytes;
    int kind = GPS_SENTENCE_NMEA;

    // True when piece ended a whole line or frame, now in bytes and kind.
    bool add(const GPS_Sentence& piece)
    {
        if (piece.piece == 0) {
            bytes.clear();
            next_ = 0;
            kind = piece.kind;
        }
        if (piece.piece != next_ || piece.kind != kind || piece.length > sizeof piece.text) {
            next_ = -1;  // wait for the next first piece
            return false;
        }
        bytes.append(piece.text, piece.length);
        ++next_;
        return piece.more == 0;
    }

    // A sentence as gpsd forwards one: '$' or '!', an address of capitals and
    // digits, printable text (a log's comments and a receiver's noise stay here).
    bool is_sentence() const
    {
        if (kind != GPS_SENTENCE_NMEA || bytes.empty() || (bytes[0] != '$' && bytes[0] != '!'))
            return false;
        size_t address = 1;
        while (address < bytes.size() && ((bytes[address] >= 'A' && bytes[address] <= 'Z') ||
                                          (bytes[address] >= '0' && bytes[address] <= '9')))
            ++address;
        if (address < 4 || (address < bytes.size() && bytes[address] != ',' && bytes[address] != '*'))
            return false;
        for (unsigned char c : bytes)
            if (c < 0x20 || c > 0x7E)
                return false;
        return true;
    }

private:
    int next_ = -1;
};

#endif
