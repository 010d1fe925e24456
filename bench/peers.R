# Installs the generic JSON readers that the suite compares against into a
# private library (never the system's), once. Prints what it could not get.
peer_lib <- function(root = ".") file.path(root, "build", "bench-lib")

ensure_peers <- function(root = ".", pkgs = c("yyjsonr", "RcppSimdJson")) {
  lib <- peer_lib(root)
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  .libPaths(c(lib, .libPaths()))
  missing <- pkgs[!vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)]
  if (length(missing)) {
    message("installing ", paste(missing, collapse = ", "), " from CRAN into ", lib,
            " (compiles from source, takes minutes once)")
    Sys.setenv(MAKEFLAGS = "-j2")
    try(utils::install.packages(missing, lib = lib, quiet = TRUE,
                                repos = c(CRAN = "https://cloud.r-project.org")))
  }
  ok <- vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)
  if (!all(ok)) message("could not install ", paste(pkgs[!ok], collapse = ", "),
                        ": those columns of the table stay empty")
  pkgs[ok]
}

if (sys.nframe() == 0L) invisible(ensure_peers())
