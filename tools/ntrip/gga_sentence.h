// The receiver's position as a caster wants it: a GGA sentence.
#ifndef GGA_SENTENCE_H
#define GGA_SENTENCE_H

#include "nqx_vdd.h"

#include "annotated_mutex.h"

#include <mutex>
#include <string>

// Whether a full fix has what a GGA needs.
inline bool has_gga_position(const GPS_Full_Fix& fix)
{
    return (fix.known & GPS_FULL_FIX_HAS_POSITION) && fix.mode >= GPS_MODE_2D;
}

// GGA of a full fix, with its checksum and line end; empty without a position.
std::string gga_sentence(const GPS_Full_Fix& fix);

// The latest epoch with a position, for its GGA: written by the fix reader
// every epoch, read by the NTRIP client every few seconds, so the sentence is
// made when it is read.
class Latest_Position {
public:
    void update(const GPS_Full_Fix& fix)
    {
        if (!has_gga_position(fix))
            return;
        Annotated_Lock hold(lock_);
        fix_ = fix;
        have_ = true;
    }
    std::string gga() const
    {
        GPS_Full_Fix fix;
        {
            Annotated_Lock hold(lock_);
            if (!have_)
                return std::string();
            fix = fix_;
        }
        return gga_sentence(fix);
    }

private:
    mutable Annotated_Mutex lock_;
    GPS_Full_Fix fix_ NQX_GUARDED_BY(lock_) = {};
    bool have_ NQX_GUARDED_BY(lock_) = false;
};

#endif
