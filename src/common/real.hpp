// The real type of the solver's fields and kernels: 4 bytes by default, 8 bytes in
// a build configured with -DALLUVIA_REAL=double. The file formats do not follow it:
// their writers round to the sizes the formats give.
#pragma once

namespace alluvia {

#ifdef ALLUVIA_REAL_DOUBLE
using real = double;
#else
using real = float;
#endif

}  // namespace alluvia
