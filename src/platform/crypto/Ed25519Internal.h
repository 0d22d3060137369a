#pragma once

#include <cstdint>

// Representation details of the Ed25519 check, visible so that tests can confirm the
// built-in curve constants against an independent big-number computation.
namespace kl::ed25519 {

// An element of GF(2^255 - 19) as ten signed limbs of alternately 26 and 25 bits: the
// value is v[0] + v[1]*2^26 + v[2]*2^51 + v[3]*2^77 + ... + v[9]*2^230.
struct FieldElement
{
    std::int32_t v[10];
};

// A point in the form used for mixed additions: (y + x, y - x, 2*d*x*y).
struct PrecomputedPoint
{
    FieldElement yPlusX;
    FieldElement yMinusX;
    FieldElement xy2d;
};

extern const FieldElement CurveD; // -121665/121666
extern const FieldElement CurveD2; // 2*d
extern const FieldElement SqrtMinusOne; // 2^((p-1)/4)
extern const PrecomputedPoint BaseOddMultiples[64]; // B, 3B, 5B, ..., 127B

} // namespace kl::ed25519
