// The small value helpers every layer above shares: the Vector maker and the clamps.
#include "render/render.h"

Vector make_vector(float x, float y, float z)
{
    Vector v;
    v.x = x;
    v.y = y;
    v.z = z;
    return v;
}

float clamp_to(float value, float limit)
{
    if (value > limit) return limit;
    // Written as "not at least 0" so that NaN lands on 0 as well.
    if (!(value >= 0.0f)) return 0.0f;
    return value;
}

float clamp_unit(float x)
{
    // Written so that a NaN fails both tests and gives 0.
    if (x > 1.0f) return 1.0f;
    if (x > 0.0f) return x;
    return 0.0f;
}

int clamp_byte(int v)
{
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

int clamp_count(int value, int limit)
{
    if (value < 0) return 0;
    return value < limit ? value : limit;
}
