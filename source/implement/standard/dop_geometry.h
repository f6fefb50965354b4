// Dilutions of precision from the directions of the satellites used: the
// diagonal of (G^T G)^-1 for rows (east, north, up, 1), one clock for all systems.
#ifndef DOP_GEOMETRY_H
#define DOP_GEOMETRY_H

struct Dops {
    double gdop, pdop, hdop, vdop, tdop, xdop, ydop;
};

// A satellite's direction as a unit vector: east, north, up.
struct Satellite_Direction {
    double east, north, up;
};

// The direction of whole degrees, as receivers write them (sines from a table).
Satellite_Direction direction_of(int elevation_deg, int azimuth_deg);

// False when fewer than four satellites are given or their geometry is singular.
bool compute_dops(const Satellite_Direction* satellites, int count, Dops* out);

#endif
