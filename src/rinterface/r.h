// The one include of R's headers for the R interface layer.
#pragma once

#define R_NO_REMAP
#define STRICT_R_HEADERS
#include <R.h>
#include <Rinternals.h>
// After Rinternals.h, whose SEXP they use: kept apart so that sorting keeps them after it.
#include <R_ext/Parse.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
