#pragma once

#include "platform/crypto/Ed25519Internal.h"

// Four independent field products at once: h[j] = f[j] * g[j], doubled for each lane
// whose bit is set in doubleMask. Outputs may alias inputs; a null output marks an
// unused lane (its inputs must still be valid). The point formulas issue
// their multiplications four at a time so that a vector unit can take them together.
namespace kl::ed25519 {

struct Product4
{
    FieldElement *h[4];
    const FieldElement *f[4];
    const FieldElement *g[4];
    unsigned doubleMask = 0;
};

// The portable version, and the AVX2 one (call only where the processor has AVX2).
// Verification picks one at first use.
void multiply4Scalar(const Product4 &p);
void multiply4Avx2(const Product4 &p);

} // namespace kl::ed25519
