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

# A data frame as the rows of a markdown table.
markdown_table <- function(df) {
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(rep(" --- |", ncol(df)), collapse = "")),
    apply(df, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))
}

# What a results file says of where it came from: the CPU's model, and the
# commit measured, marked when the tree had changes.
cpu_model <- function() sub(".*: ", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
measured_commit <- function(root) {
  commit <- system2("git", c("-C", shQuote(root), "rev-parse", "--short", "HEAD"), stdout = TRUE)
  dirty <- length(system2("git", c("-C", shQuote(root), "status", "--porcelain", "--untracked-files=no"),
                          stdout = TRUE)) > 0
  paste0(commit, if (dirty) " (with uncommitted changes)" else "")
}
