#include "dop_geometry.h"

#include <cmath>
#include <utility>

bool compute_dops(const Satellite_Direction* satellites, int count, Dops* out)
{
    if (count < 4)
        return false;
    constexpr double RADIANS = 3.14159265358979323846 / 180.0;
    double m[4][4] = {};
    for (int i = 0; i < count; ++i) {
        double el = satellites[i].elevation_deg * RADIANS;
        double az = satellites[i].azimuth_deg * RADIANS;
        double row[4] = {std::cos(el) * std::sin(az), std::cos(el) * std::cos(az), std::sin(el), 1.0};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                m[r][c] += row[r] * row[c];
    }
    // Gauss-Jordan with partial pivoting on [m | I].
    double inv[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col]))
                pivot = r;
        if (std::fabs(m[pivot][col]) < 1e-10)
            return false;
        for (int c = 0; c < 4; ++c) {
            std::swap(m[col][c], m[pivot][c]);
            std::swap(inv[col][c], inv[pivot][c]);
        }
        double scale = 1.0 / m[col][col];
        for (int c = 0; c < 4; ++c) {
            m[col][c] *= scale;
            inv[col][c] *= scale;
        }
        for (int r = 0; r < 4; ++r) {
            if (r == col)
                continue;
            double f = m[r][col];
            for (int c = 0; c < 4; ++c) {
                m[r][c] -= f * m[col][c];
                inv[r][c] -= f * inv[col][c];
            }
        }
    }
    double e = inv[0][0], n = inv[1][1], u = inv[2][2], t = inv[3][3];
    if (e < 0 || n < 0 || u < 0 || t < 0)
        return false;
    out->xdop = std::sqrt(e);
    out->ydop = std::sqrt(n);
    out->vdop = std::sqrt(u);
    out->tdop = std::sqrt(t);
    out->hdop = std::sqrt(e + n);
    out->pdop = std::sqrt(e + n + u);
    out->gdop = std::sqrt(e + n + u + t);
    return true;
}
