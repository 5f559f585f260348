// The C library's rand and srand on Windows give the sequence of the GNU C
// library's, so a seed makes the same designs and the same pacing on both
// systems and frames rendered on Windows match those rendered on Linux. The
// Windows runtime's own rand is another generator; these definitions, linked
// before it, take its place in the whole program.
//
// The generator: 31 words seeded by the minimal standard generator
// (16807 x mod 2^31 - 1), each further word the sum of the words 31 and 3
// before it (mod 2^32), the first 310 discarded, each result a word shifted
// right by one (0 to 2^31 - 1).
#include <cstdint>
#include <cstdlib>

// Written only by srand and rand (the program's main thread).
static uint32_t words[31];
static int front = 3;
static int rear = 0;

static uint32_t next_word()
{
    words[front] += words[rear];
    const uint32_t word = words[front];
    front = (front + 1) % 31;
    rear = (rear + 1) % 31;
    return word;
}

extern "C" void srand(unsigned int seed)
{
    int32_t value = seed == 0 ? 1 : (int32_t)seed;
    words[0] = (uint32_t)value;
    for (int i = 1; i < 31; i++) {
        // 16807 x mod (2^31 - 1) without overflow (Schrage's method).
        const int32_t high = value / 127773;
        const int32_t low = value % 127773;
        value = 16807 * low - 2836 * high;
        if (value < 0) value += 2147483647;
        words[i] = (uint32_t)value;
    }
    front = 3;
    rear = 0;
    for (int i = 0; i < 310; i++) next_word();
}

extern "C" int rand(void)
{
    return (int)(next_word() >> 1);
}

// Before any srand, rand runs as if seeded with 1.
static const bool seeded_with_one = (srand(1), true);
