// The kinds of vehicle a receiver may ride, each with the limits the
// integrity rules judge its motion by (u-blox's dynamic models' limits, and
// accelerations such vehicles reach).
#ifndef PLATFORMS_H
#define PLATFORMS_H

#include "nqx_vdd.h"

#include <string>
#include <vector>

struct Platform {
    const char* name;
    NQX_VDD_Integrity_Rules rules;
};

// Every kind, the default (an aircraft's, the driver's own) last.
const std::vector<Platform>& platforms();
// The kind named; null when there is none of that name.
const Platform* platform_named(const std::string& name);

#endif
