# Point geometry columns against the allocation floor.
#
#   Rscript bench/geometry/run.R [rows] [repetitions]
#
# Builds harness.cpp with the library's R interface and geometry sources into
# build/bench-geometry/harness.so and times, side by side and in alternation:
#   floor C    n length-2 double vectors allocated into a list in C
#   class C    the same, each also given the shared class vector (the least
#              any sfc of n points costs in R)
#   column     a point column built over n positions (sfg objects, shared class, sfc
#              attributes, one crs evaluation)
#   floor R    the same allocation from R code (vector("list") loop, lapply)
# Every figure is a median, wall clock / CPU time (the process's, user +
# system); gc() runs before each timing. R's collector
# dominates at this size and depends on the heap R starts with: run it also
# with R_NSIZE=20000000 R_VSIZE=500000000 set to see the figures with few
# collections. When the installed
# package converts pages, a whole parse_data_json call of n point rows is
# timed too, next to the same rows read as a number column.
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.numeric(args[[1]]) else 1e6
reps <- if (length(args) >= 2) as.integer(args[[2]]) else 7L

script_dir <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f)) dirname(normalizePath(f)) else getwd()
})
src <- normalizePath(file.path(script_dir, "..", "..", "src"))

build <- file.path(dirname(src), "build", "bench-geometry")
dir.create(dirname(build), showWarnings = FALSE)
dir.create(build, showWarnings = FALSE)
invisible(file.copy(list.files(src, full.names = TRUE), build, recursive = TRUE))
# Objects left by an in-place package build would pass for up to date.
invisible(file.remove(list.files(build, "\\.(o|so)$", recursive = TRUE, full.names = TRUE)))
invisible(file.copy(file.path(script_dir, "harness.cpp"), build, overwrite = TRUE))
# The headers of the libraries the package takes through LinkingTo.
linked <- vapply(c("cli", "RcppSimdJson", "rapidjsonr", "RcppFastFloat"),
                 function(p) system.file("include", package = p), "")
writeLines(c("CXX_STD = CXX20",
             paste("PKG_CPPFLAGS = -I.", paste0("-isystem '", linked[nzchar(linked)], "'", collapse = " "))),
           file.path(build, "Makevars"))
sources <- c("harness.cpp", "parse/geometry.cpp", "process/geometry_column.cpp",
             "json/run_parser.cpp", "json/simdjson_build.cpp",
             file.path("rinterface", c("objects.cpp", "store.cpp", "unwind.cpp",
                                       "rapi_lock.cpp", "type_names.cpp")))
old <- setwd(build)
status <- system2(file.path(R.home("bin"), "R"),
                  c("CMD", "SHLIB", "-o", "harness.so", sources), stdout = FALSE)
setwd(old)
if (status != 0) stop("building the harness failed")
dll <- dyn.load(file.path(build, "harness.so"))

Sys.setenv(TZ = "UTC")  # the session zone without asking the system
invisible(loadNamespace("sf"))
invisible(.Call("bench_point_column", 10, PACKAGE = "harness"))  # warm: sf's crs

# Each timing gives c(wall, cpu).
timed <- function(f) {
  gc()
  f()
}
r_time <- function(expr) {
  t <- system.time(expr)
  c(t[["elapsed"]], t[["user.self"]] + t[["sys.self"]])
}
c_floor <- c_class <- column <- r_loop <- r_lapply <- list()
for (i in seq_len(reps)) {
  c_floor[[i]] <- timed(function() .Call("bench_alloc_floor", n, PACKAGE = "harness"))
  c_class[[i]] <- timed(function() .Call("bench_floor_with_class", n, PACKAGE = "harness"))
  column[[i]] <- timed(function() .Call("bench_point_column", n, PACKAGE = "harness")[[1]])
  r_loop[[i]] <- timed(function() r_time({
    x <- vector("list", n)
    for (j in seq_len(n)) x[[j]] <- double(2)
  }))
  r_lapply[[i]] <- timed(function() r_time(lapply(seq_len(n), function(j) double(2))))
}

check <- .Call("bench_point_column", 20, PACKAGE = "harness")[[2]]
stopifnot(inherits(check, "sfc_POINT"), attr(check, "n_empty") == 2L)

# Medians of wall clock and of CPU time, each over the repetitions.
med <- function(x) apply(do.call(rbind, x), 2, median)
line <- function(label, x) cat(sprintf("  %-32s %8.4f / %8.4f\n", label, x[[1]], x[[2]]))
ratio <- function(label, x, y) cat(sprintf("  %-32s %8.2f / %8.2f\n", label, x[[1]] / y[[1]], x[[2]] / y[[2]]))
cat(sprintf("rows %.0f, %d repetitions, medians in seconds, wall / CPU\n", n, reps))
line("floor, C allocation loop", med(c_floor))
line("C allocation loop with class", med(c_class))
line("floor, R vector(\"list\") loop", med(r_loop))
line("floor, R lapply", med(r_lapply))
line("point column built", med(column))
ratio("ratio column / C floor", med(column), med(c_floor))
ratio("ratio column / C with class", med(column), med(c_class))
ratio("ratio column / R loop floor", med(column), med(r_loop))

# The whole call, when the installed package converts pages.
if (requireNamespace("veltadex", quietly = TRUE)) {
  rows <- sprintf('{"id":"%d","where":{"type":"Point","coordinates":[%.6f,%.6f]}}',
                  seq_len(n), -87 - seq_len(n) * 1e-6, 41 + seq_len(n) * 1e-6)
  page <- list(charToRaw(paste0("[", paste(rows, collapse = ","), "]")))
  call <- function(types) {
    veltadex::parse_data_json(page, '["id","where"]', types, "https://example.invalid/views/x")
  }
  works <- tryCatch({
    call('["number","point"]')
    TRUE
  }, error = function(e) FALSE)
  if (works) {
    with_point <- without <- list()
    for (i in seq_len(reps)) {
      with_point[[i]] <- timed(function() r_time(call('["number","point"]')))
      without[[i]] <- timed(function() r_time(call('["number","number"]')))
    }
    line("parse_data_json, point column", med(with_point))
    line("parse_data_json, number column", med(without))
  } else {
    cat("  (the installed package does not convert pages yet: whole-call timing skipped)\n")
  }
}
