// The receiver's position as a caster wants it: a GGA sentence.
#ifndef GGA_SENTENCE_H
#define GGA_SENTENCE_H

#include "nqx_vdd.h"

#include "annotated_mutex.h"

#include <mutex>
#include <string>

// GGA of a full fix, with its checksum and line end; empty without a position.
std::string gga_sentence(const GPS_Full_Fix& fix);

// The latest epoch's GGA: written by the fix reader, read by the NTRIP client.
class Latest_Position {
public:
    void update(const GPS_Full_Fix& fix)
    {
        std::string text = gga_sentence(fix);
        if (text.empty())
            return;
        Annotated_Lock hold(lock_);
        gga_ = std::move(text);
    }
    std::string gga() const
    {
        Annotated_Lock hold(lock_);
        return gga_;
    }

private:
    mutable Annotated_Mutex lock_;
    std::string gga_ NQX_GUARDED_BY(lock_);
};

#endif
