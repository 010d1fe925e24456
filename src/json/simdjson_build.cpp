// simdjson's compiled half. The package takes simdjson's single-header
// release from the RcppSimdJson package (LinkingTo), which ships headers
// only, so its implementation is compiled here, once, with the core. It
// keeps simdjson's run-time choice of CPU kernel: no -march is needed.
#include <simdjson.cpp>
