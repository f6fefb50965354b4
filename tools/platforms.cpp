/*
 * Holds a fixed table of vehicle kinds with their motion limits and finds one by name; the table
 * is built at the first call of platforms() and stays for the whole run.
 */
#include "platforms.h"

const std::vector<Platform>& platforms()
{
    // speed m/s, climb m/s, acceleration m/s^2, altitude m; jam indicator: the driver's
    static const std::vector<Platform> kinds = {
        {"stationary", {10, 6, 5, 9000, 0, 0}},
        {"pedestrian", {30, 20, 10, 12000, 0, 0}},
        {"car", {100, 15, 15, 6000, 0, 0}},
        {"ship", {25, 5, 5, 500, 0, 0}},
        {"aircraft",
         {NQX_VDD_INTEGRITY_MAX_SPEED_DEFAULT, NQX_VDD_INTEGRITY_MAX_CLIMB_DEFAULT,
          NQX_VDD_INTEGRITY_MAX_ACCELERATION_DEFAULT, NQX_VDD_INTEGRITY_MAX_ALTITUDE_DEFAULT, 0, 0}},
    };
    return kinds;
}

const Platform* platform_named(const std::string& name)
{
    // The match is exact, case included. The pointer leads into the static table, so callers may
    // keep it and must not free it.
    for (const Platform& p : platforms())
        if (name == p.name)
            return &p;
    return nullptr;
}
