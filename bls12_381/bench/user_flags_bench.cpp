// The field chains of bls12_381_bench, compiled with the flags of the target's build instead of the
// library's (see CMakeLists.txt): the public headers' kernels run in whatever code a user compiles.
#include "field_chains.inc"
