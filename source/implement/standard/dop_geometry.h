// Dilutions of precision from the directions of the satellites used: the
// diagonal of (G^T G)^-1 for rows (east, north, up, 1), one clock for all systems.
#ifndef DOP_GEOMETRY_H
#define DOP_GEOMETRY_H

struct Dops {
    double gdop, pdop, hdop, vdop, tdop, xdop, ydop;
};

struct Satellite_Direction {
    double elevation_deg;
    double azimuth_deg;
};

// False when fewer than four satellites are given or their geometry is singular.
bool compute_dops(const Satellite_Direction* satellites, int count, Dops* out);

#endif
