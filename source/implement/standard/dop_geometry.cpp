#include "dop_geometry.h"

#include <cmath>

namespace {

struct Sines {
    double of[360];
    Sines()
    {
        for (int d = 0; d < 360; ++d)
            of[d] = std::sin(d * (3.14159265358979323846 / 180.0));
    }
};

// Made once, at the first use: no work per epoch.
const Sines& sines()
{
    static const Sines table;
    return table;
}

}  // namespace

Satellite_Direction direction_of(int elevation, int azimuth)
{
    const Sines& t = sines();
    if (elevation > 90 || elevation < -90)
        elevation = elevation > 0 ? 90 : -90;
    if (azimuth < 0 || azimuth >= 360)
        azimuth = ((azimuth % 360) + 360) % 360;
    int magnitude = elevation < 0 ? -elevation : elevation;
    double cos_el = t.of[90 - magnitude];
    double sin_el = elevation < 0 ? -t.of[magnitude] : t.of[magnitude];
    int quarter_on = azimuth + 90 < 360 ? azimuth + 90 : azimuth - 270;
    return Satellite_Direction{cos_el * t.of[azimuth], cos_el * t.of[quarter_on], sin_el};
}

bool compute_dops(const Satellite_Direction* satellites, int count, Dops* out)
{
    if (count < 4)
        return false;
    // The normal matrix G^T G (symmetric), its Cholesky factor L, and the
    // diagonal of its inverse from L^-1: (A^-1)_jj = sum_i (L^-1)_ij^2.
    double a[4][4] = {};
    for (int i = 0; i < count; ++i) {
        const double row[4] = {satellites[i].east, satellites[i].north, satellites[i].up, 1.0};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c <= r; ++c)
                a[r][c] += row[r] * row[c];
    }
    double l[4][4] = {};
    for (int j = 0; j < 4; ++j) {
        double d = a[j][j];
        for (int k = 0; k < j; ++k)
            d -= l[j][k] * l[j][k];
        if (!(d > 1e-12))
            return false;  // singular: too few directions apart
        l[j][j] = std::sqrt(d);
        for (int i = j + 1; i < 4; ++i) {
            double v = a[i][j];
            for (int k = 0; k < j; ++k)
                v -= l[i][k] * l[j][k];
            l[i][j] = v / l[j][j];
        }
    }
    double inv[4][4] = {};  // L^-1, lower triangular
    for (int j = 0; j < 4; ++j) {
        inv[j][j] = 1.0 / l[j][j];
        for (int i = j + 1; i < 4; ++i) {
            double v = 0;
            for (int k = j; k < i; ++k)
                v -= l[i][k] * inv[k][j];
            inv[i][j] = v / l[i][i];
        }
    }
    double q[4];
    for (int j = 0; j < 4; ++j) {
        q[j] = 0;
        for (int i = j; i < 4; ++i)
            q[j] += inv[i][j] * inv[i][j];
    }
    double e = q[0], n = q[1], u = q[2], t = q[3];
    out->xdop = std::sqrt(e);
    out->ydop = std::sqrt(n);
    out->vdop = std::sqrt(u);
    out->tdop = std::sqrt(t);
    out->hdop = std::sqrt(e + n);
    out->pdop = std::sqrt(e + n + u);
    out->gdop = std::sqrt(e + n + u + t);
    return true;
}
