# The thread figures alone, quicker than the suite: one thread against two
# on the same bytes, interleaved, wall clock and CPU time (every thread of the
# process), medians of several runs; the time per row from 10,000 to
# 1,000,000 rows; peak memory beyond the pages per page byte in a fresh child.
# Pin it to two cores to stand for the 2-core machine:
#
#   taskset -c 6,7 Rscript bench/threads.R [reps] [quick]
#
# "quick" runs the thread ratios alone, without 1,000,000 rows, the time per
# row and the memory, for rounds alternated with another build.
# Run from the repository root after tools/install.sh; BENCH_LIB names
# another library to time instead of build/rlib (an earlier build).
args <- commandArgs(trailingOnly = TRUE)
root <- normalizePath(".")
source(file.path(root, "bench", "generate.R"))
lib <- Sys.getenv("BENCH_LIB", file.path(root, "build", "rlib"))
.libPaths(c(lib, .libPaths()))
meta_url <- "https://data.example.org/api/views/abcd-1234"

call_at <- function(case, threads) {
  old <- options(veltadex.threads = threads)
  on.exit(options(old))
  veltadex::parse_data_json(case$pages, case$names, case$types, meta_url)
}

reps <- if (length(args)) as.integer(args[[1]]) else 7L
quick <- length(args) >= 2 && args[[2]] == "quick"

elapsed <- function(f) {
  gc(FALSE)
  t0 <- proc.time()
  f()
  t <- proc.time() - t0
  c(wall = t[["elapsed"]], cpu = t[["user.self"]] + t[["sys.self"]] +
      t[["user.child"]] + t[["sys.child"]])
}

cases <- list(c("service", 200000), c("service", 1000000), c("text10", 100000), c("service", 100000))
if (quick) cases <- cases[-2]
for (cs in cases) {
  case <- case_pages(cs[1], as.integer(cs[2]), root)
  n <- if (as.integer(cs[2]) >= 1e6) max(3L, reps %/% 2L) else reps
  t <- array(NA_real_, c(n, 2, 2))
  for (r in seq_len(n)) for (k in 1:2) t[r, k, ] <- elapsed(function() call_at(case, k))
  # The median, and the best of the runs: a process of another session on
  # one of the two cores slows the two-thread runs most.
  for (how in c("median", "best")) {
    m <- apply(t, c(2, 3), if (how == "median") median else min)
    cat(sprintf("%-8s %8s rows, %-6s: 1 thread %.3f s (CPU %.3f), 2 threads %.3f s (CPU %.3f): wall 1/2 %.2f, CPU 2/1 %.2f\n",
                cs[1], cs[2], how, m[1, 1], m[1, 2], m[2, 1], m[2, 2], m[1, 1] / m[2, 1], m[2, 2] / m[1, 2]))
  }
  rm(case)
  gc()
}

if (quick) quit(save = "no")

# Time per row: 100 calls of 10,000 rows against one of 1,000,000, at the
# default count, interleaved.
small <- case_pages("service", 10000, root)
big <- case_pages("service", 1000000, root)
per <- matrix(NA_real_, 3, 4)
for (r in 1:3) {
  per[r, 1:2] <- elapsed(function() for (b in 1:100) call_at(small, 2L)) / 1e6 * 1e6
  per[r, 3:4] <- elapsed(function() call_at(big, 2L)) / 1e6 * 1e6
}
m <- apply(per, 2, median)
cat(sprintf("service per row, 10,000 / 1,000,000 rows (2 threads): CPU %.2f / %.2f us (%.2f), wall %.2f / %.2f us (%.2f)\n",
            m[2], m[4], m[4] / m[2], m[1], m[3], m[3] / m[1]))
rm(small, big)
gc()

# Peak memory in a fresh child, at the default count: bench/run.R's own
# measurement.
memory <- function(shape, rows) {
  out <- system2(file.path(R.home("bin"), "Rscript"), env = paste0("BENCH_LIB=", lib),
                 c(file.path(root, "bench", "run.R"), "--memory", shape, format(rows, scientific = FALSE)),
                 stdout = TRUE, stderr = FALSE)
  m <- grep("^MEM ", out, value = TRUE)
  v <- as.numeric(strsplit(m, " ")[[1]][2:3])
  v[1] / v[2]
}
for (cs in list(c("service", 1000000), c("text10", 10000), c("service", 10000)))
  cat(sprintf("peak memory beyond the pages per page byte, %s %s (default threads): %.3f\n", cs[1], cs[2],
              memory(cs[1], as.integer(cs[2]))))
